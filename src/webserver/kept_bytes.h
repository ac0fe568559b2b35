#pragma once
// The bytes of recent jobs, kept in memory (never on disk: labels carry customer addresses) so
// that a job can be printed again or drawn. Bounded by count and by size; the oldest go first.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::webserver {

class KeptBytes {
 public:
  static constexpr size_t kJobs = 200;
  static constexpr size_t kBytes = size_t{64} << 20;

  explicit KeptBytes(size_t jobs = kJobs, size_t bytes = kBytes) : maxJobs_(jobs), maxBytes_(bytes) {}

  // Keeps the bytes of job `id`, dropping the oldest kept until both bounds hold. Bytes larger
  // than the whole size bound are not kept (they would only push out everything else).
  void Keep(std::string id, std::string bytes);
  // The bytes of job `id`, nullptr when they are not kept (any more).
  std::shared_ptr<const std::string> Find(std::string_view id) const;
  // How many jobs and bytes are kept now.
  size_t Jobs() const;
  size_t Bytes() const;

 private:
  struct Kept {
    std::string id;
    std::shared_ptr<const std::string> bytes;
  };
  const size_t maxJobs_;
  const size_t maxBytes_;
  mutable std::mutex mu_;
  std::deque<Kept> kept_;  // oldest first; guarded by mu_
  size_t total_ = 0;       // guarded by mu_
};

}  // namespace tw::webserver
