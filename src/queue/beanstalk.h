#pragma once
// A job source on a beanstalkd tube, spoken to in beanstalkd's text protocol.

#include <Poco/Net/StreamSocket.h>

#include <mutex>
#include <optional>
#include <string>

#include "queue/queue.h"
#include "util/error.h"

namespace tw::queue {

// Each poll opens its own connection, waits there up to 5 s for a job (reserve-with-timeout) and
// keeps the job reserved on it while the handler runs; the connection is closed before Process
// returns. Stopping cuts a wait under way by shutting its connection. A job whose print failed is released with a delay
// of kRetryDelay, and buried after kMaxAttempts attempts; one that can never print is buried.
class BeanstalkJobs : public Jobs {
 public:
  BeanstalkJobs(std::string endpoint, std::string tube) : Endpoint(std::move(endpoint)), Tube(std::move(tube)) {}

  std::string Endpoint;  // host:port
  std::string Tube;      // "" watches the server's default tube

  bool Process(const Handler& handler) override;
  void SetStopping(bool stopping) override;

 private:
  std::mutex mu_;
  bool stopping_ = false;                           // guarded by mu_
  std::optional<Poco::Net::StreamSocket> waiting_;  // the connection of a reserve under way; guarded by mu_
};

// Refuses a tube name the server would refuse: "name is too long: NAME" or
// "name has bad char: NAME".
Result<void> checkTubeName(const std::string& name);

// The reason logged for a beanstalkd answer line other than the one expected
// ("TIMED_OUT" gives "timeout"; an unknown one "unknown response: LINE").
std::string beanstalkReason(const std::string& answer);

}  // namespace tw::queue
