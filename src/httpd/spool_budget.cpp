#include "httpd/spool_budget.h"

#include <utility>

namespace tw::httpd {

bool SpoolBudget::Take(std::int64_t bytes) {
  std::int64_t used = used_.load();
  do {
    if (bytes > capacity_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

SpoolBudget::Share& SpoolBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    Clear();
    budget_ = other.budget_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool SpoolBudget::Share::Grow(std::int64_t bytes) {
  if (bytes <= 0) return true;
  if (budget_ != nullptr && !budget_->Take(bytes)) return false;
  bytes_ += bytes;
  return true;
}

void SpoolBudget::Share::Clear() {
  if (budget_ != nullptr && bytes_ > 0) budget_->Give(bytes_);
  bytes_ = 0;
}

}  // namespace tw::httpd
