#pragma once
// Room on disk for request bodies in flight, shared by every request of a server (or of several
// servers, when they are handed one budget): a body that does not fit is refused for now
// rather than filling the temporary folder.

#include <atomic>
#include <cstdint>

#include "httpd/limits.h"

namespace tw::httpd {

class SpoolBudget {
 public:
  explicit SpoolBudget(std::int64_t capacity = kMaxSpooledBodies) : capacity_(capacity) {}
  SpoolBudget(const SpoolBudget&) = delete;
  SpoolBudget& operator=(const SpoolBudget&) = delete;

  // Bytes of the budget that one body holds, given back when the share goes. A share of no
  // budget grows without limit.
  class Share {
   public:
    Share() = default;
    explicit Share(SpoolBudget* budget) : budget_(budget) {}
    ~Share() { Clear(); }
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.bytes_ = 0; }
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Takes `bytes` more; false (and nothing taken) when the budget has no room for them.
    bool Grow(std::int64_t bytes);
    std::int64_t Size() const { return bytes_; }
    // Gives everything back.
    void Clear();

   private:
    SpoolBudget* budget_ = nullptr;
    std::int64_t bytes_ = 0;
  };

  std::int64_t Capacity() const { return capacity_; }
  std::int64_t InUse() const { return used_.load(); }

 private:
  bool Take(std::int64_t bytes);
  void Give(std::int64_t bytes) { used_.fetch_sub(bytes); }

  const std::int64_t capacity_;
  std::atomic<std::int64_t> used_{0};
};

}  // namespace tw::httpd
