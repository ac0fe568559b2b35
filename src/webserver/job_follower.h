#pragma once
// Follows the service's jobs at the spooler until each has ended, keeping the last state seen in
// its record: a spooler that forgets ended jobs (no job history, a purged job, winspool) would
// otherwise leave nothing to tell. Every change seen is published as a `job` event.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "twprint/twprint.h"
#include "webserver/job_records.h"

namespace tw::webserver {

// The sentence of a job the spooler forgot before it was seen ending.
inline constexpr std::string_view kGoneMessage =
    "The spooler no longer knows this job: it may have printed or been canceled there.";

// One look at the spooler applied to `record`: `seen` is what the spooler answered, `deletesPrinted`
// whether it deletes printed jobs, `now` the time in Unix seconds. Returns whether anything a
// client sees changed.
bool ApplySpoolerLook(JobRecord& record, const twprint::JobStatus& seen, bool deletesPrinted, std::int64_t now);

// Marks `record` canceled by this service at `now`; false when it had ended already.
bool MarkCanceled(JobRecord& record, std::int64_t now);

class JobFollower {
 public:
  // `changed` is told of every record whose state a look changed, from the follower's thread.
  using OnChange = std::function<void(const JobRecord&)>;
  JobFollower(JobRecords& jobs, OnChange changed, std::chrono::milliseconds interval = std::chrono::seconds(1));
  JobFollower(const JobFollower&) = delete;
  JobFollower& operator=(const JobFollower&) = delete;
  // Stops the follower's thread, waiting for a look in progress.
  ~JobFollower();

  // A job was recorded: it is looked at right away, then about every interval until it ended.
  void Wake();

 private:
  void Run(std::stop_token stop);
  // One look at every unfinished job; whether any is still unfinished after it.
  bool LookAtUnfinished();

  JobRecords& jobs_;
  const OnChange changed_;
  const std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool woken_ = false;  // guarded by mu_
  // Started with the first job: a site that never prints has no thread.
  std::jthread thread_;  // guarded by mu_ until started
};

}  // namespace tw::webserver
