#include "webserver/login_throttle.h"

namespace tw::webserver {

std::chrono::seconds LoginThrottle::Wait(std::string_view client) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(client);
  if (it == clients_.end() || it->second.failures < kMaxFailures) return std::chrono::seconds(0);
  auto left = it->second.first + kWindow - clock_();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(left);
}

void LoginThrottle::Failed(std::string_view client) {
  std::lock_guard lock(mu_);
  auto now = clock_();
  auto it = clients_.find(client);
  if (it == clients_.end()) {
    if (clients_.size() >= kMaxClients) Forget(now);
    if (clients_.size() >= kMaxClients) return;
    clients_.emplace(std::string(client), Record{now, 1});
    return;
  }
  if (now - it->second.first >= kWindow) {
    it->second = Record{now, 1};
  } else {
    ++it->second.failures;
  }
}

// Drops the records whose window is over, then, if still full, those not locked out: a flood of
// addresses can't push a locked-out one out of the table.
void LoginThrottle::Forget(std::chrono::steady_clock::time_point now) {
  std::erase_if(clients_, [&](const auto& entry) { return now - entry.second.first >= kWindow; });
  if (clients_.size() < kMaxClients) return;
  std::erase_if(clients_, [](const auto& entry) { return entry.second.failures < kMaxFailures; });
}

}  // namespace tw::webserver
