#include "webserver/job_follower.h"

#include "util/local_time.h"
#include "util/log.h"
#include "webserver/print_status.h"

namespace tw::webserver {
namespace {

bool Working(std::string_view state) { return state == "processing" || state == "printing"; }

}  // namespace

bool ApplySpoolerLook(JobRecord& record, const twprint::JobStatus& seen, bool deletesPrinted, std::int64_t now) {
  if (record.ended) return false;
  if (seen.state == "gone") {
    // A spooler that deletes printed jobs lets one go only by printing it or by someone deleting
    // it; once it was seen printing, printing it is.
    record.status.reasons.clear();
    if (deletesPrinted && record.seenPrinting) {
      record.status.state = "completed";
      record.status.completed = now;
      record.message.clear();
    } else {
      record.status.state = "gone";
      record.message = std::string(kGoneMessage);
    }
    record.ended = true;
    return true;
  }
  const bool changed = seen.state != record.status.state || seen.reasons != record.status.reasons ||
                       seen.message != record.status.message;
  const std::optional<std::int64_t> created = record.status.created;
  record.status = seen;
  if (!record.status.created) record.status.created = created;
  if (Working(seen.state)) record.seenPrinting = true;
  if (JobEnded(seen.state)) {
    record.ended = true;
    if (!record.status.completed) record.status.completed = now;
  }
  return changed;
}

bool MarkCanceled(JobRecord& record, std::int64_t now) {
  if (record.ended) return false;
  record.status.state = "canceled";
  record.status.reasons = {"job-canceled-by-user"};
  record.status.completed = now;
  record.message.clear();
  record.ended = true;
  return true;
}

JobFollower::JobFollower(JobRecords& jobs, OnChange changed, std::chrono::milliseconds interval)
    : jobs_(jobs), changed_(std::move(changed)), interval_(interval) {
  // Before the first job: one that ends before its first look must still tell how.
  twprint::FollowJobEnds();
}

JobFollower::~JobFollower() {
  std::jthread thread;
  {
    std::lock_guard lock(mu_);
    thread = std::move(thread_);
  }
  // The jthread asks its loop to stop and joins it as it goes.
}

void JobFollower::Wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    return;
  }
  wake_.notify_one();
}

void JobFollower::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mu_);
      woken_ = false;
    }
    const bool following = LookAtUnfinished();
    std::unique_lock lock(mu_);
    // A job recorded meanwhile has set `woken_`: the wait below returns at once for it.
    if (!following) {
      // Nothing to follow: sleep until a job is recorded.
      wake_.wait(lock, stop, [this] { return woken_; });
    } else {
      wake_.wait_for(lock, stop, interval_, [] { return false; });
    }
  }
}

bool JobFollower::LookAtUnfinished() {
  const bool deletesPrinted = twprint::SpoolerDeletesPrintedJobs();
  bool following = false;
  for (const JobRecord& record : jobs_.Unfinished()) {
    auto seen = twprint::GetJobStatus(record.printer, record.job);
    // A spooler that can't be asked now may answer at the next look; the record stays as it was.
    if (!seen) {
      following = true;
      continue;
    }
    auto changed = jobs_.Update(
        record.id, [&](JobRecord& r) { return ApplySpoolerLook(r, *seen, deletesPrinted, util::UnixNow()); });
    if (changed && changed_) changed_(*changed);
    following = following || !(changed ? changed->ended : record.ended);
  }
  return following;
}

}  // namespace tw::webserver
