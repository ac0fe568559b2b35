#include "webserver/kept_bytes.h"

namespace tw::webserver {

void KeptBytes::Keep(std::string id, std::string bytes) {
  if (maxJobs_ == 0 || bytes.size() > maxBytes_) return;
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard lock(mu_);
  total_ += shared->size();
  kept_.push_back(Kept{std::move(id), std::move(shared)});
  while (kept_.size() > maxJobs_ || total_ > maxBytes_) {
    total_ -= kept_.front().bytes->size();
    kept_.pop_front();
  }
}

std::shared_ptr<const std::string> KeptBytes::Find(std::string_view id) const {
  std::lock_guard lock(mu_);
  // Newest first: a job is most often asked for soon after it printed.
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->id == id) return it->bytes;
  }
  return nullptr;
}

size_t KeptBytes::Jobs() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

size_t KeptBytes::Bytes() const {
  std::lock_guard lock(mu_);
  return total_;
}

}  // namespace tw::webserver
