#pragma once
// Failed logins per client address, so that a password can't be guessed at the speed of the
// network: after kMaxFailures failures within kWindow of the first one, the address's further
// failures are refused (429) until that window is over. It never stands before credentials that
// are right: every page and program of a machine shares its address, so a page that fails on
// purpose would otherwise lock out the programs that know the password.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::webserver {

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  // Addresses tracked at once; beyond it, addresses without a lock-out are forgotten first.
  static constexpr size_t kMaxClients = 10000;

  explicit LoginThrottle(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

  // How long `client` must wait before it may try again, rounded up to whole seconds; zero when
  // it may try now.
  std::chrono::seconds Wait(std::string_view client);
  // Only failures count, and a right password doesn't clear them: on a shared address (every
  // program on the machine is 127.0.0.1) a program logging in now and then would otherwise keep
  // a guesser going.
  void Failed(std::string_view client);

 private:
  struct Record {
    std::chrono::steady_clock::time_point first;
    int failures = 0;
  };
  void Forget(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::mutex mu_;
  std::map<std::string, Record, std::less<>> clients_;
};

}  // namespace tw::webserver
