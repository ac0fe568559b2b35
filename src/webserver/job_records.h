#pragma once
// The print jobs this service handed out ids for, so that a client can follow a label it sent:
// the id in the `Tarnwell-Job` header leads to the spooler's job behind it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device/rules.h"
#include "device/status.h"
#include "twprint/twprint.h"

namespace tw::webserver {

struct JobRecord {
  std::string id;       // what the client was given
  std::string printer;  // where the spooler took the job
  twprint::JobId job = 0;
  std::int64_t issued = 0;                // Unix seconds when the spooler took it
  std::optional<std::int64_t> seenEnded;  // Unix seconds when the job was first seen ended
  int labels = 1;                         // labels in the job (a batch sent "together" holds several)
  // For a watched printer, what it said since the spooler completed the job.
  std::optional<device::JobConfirmation> confirmation;
  // Where the job came from: web, packlist, queue, heartbeat or reprint.
  std::string source = "web";
  // The job as the follower last saw it at the spooler (see JobFollower), "pending" until then.
  twprint::JobStatus status{"pending", {}, std::nullopt, std::nullopt, ""};
  bool seenPrinting = false;  // the spooler was seen working on it
  bool ended = false;         // its state is final: nobody asks the spooler about it any more
  // The service's own sentence about the job where the state's does not say it all ("" if none).
  std::string message{};
};

// Whether a job in `state` (a spooler's, or a printer's confirmation) will not change any more.
bool JobEnded(std::string_view state);

// The last `capacity` jobs, oldest forgotten first. Each id is 120 random bits from the system's
// cryptographic source in 20 URL-safe characters: any page may print, so an id that could be
// worked out from another would let it read every other client's jobs. Random ids are also never
// mistaken for a job of an earlier run. Thread-safe.
class JobRecords {
 public:
  explicit JobRecords(size_t capacity = 10'000);

  // Records a job of `labels` labels that the spooler took and returns its id.
  std::string Add(std::string printer, twprint::JobId job, int labels = 1, std::string source = "web");
  // The last `count` records, newest first.
  std::vector<JobRecord> Recent(size_t count) const;
  // The records whose state may still change, oldest first.
  std::vector<JobRecord> Unfinished() const;
  // Changes the record of `id` through `change`, which says whether it changed anything; the
  // record as it is then when it did, nullopt otherwise (or for an id not remembered).
  std::optional<JobRecord> Update(std::string_view id, const std::function<bool(JobRecord&)>& change);
  // The record of an id this service gave out and still remembers.
  std::optional<JobRecord> Find(std::string_view id) const;
  // Remembers when the job was first seen ended (for spoolers that forget the time); returns
  // the time remembered.
  std::int64_t NoteEnded(std::string_view id, std::int64_t now);
  // One look at the printer of a job the spooler completed at `completed`: what the job reads
  // now (see device::JobConfirmation). A final answer stays.
  device::Confirmation Confirm(std::string_view id, std::chrono::system_clock::time_point completed,
                               const std::optional<device::DeviceStatus>& latest);

 private:
  JobRecord* Locate(std::string_view id) const;

  const size_t capacity_;
  mutable std::mutex mu_;
  // Oldest first. Adding at the back and dropping at the front leave the other records where
  // they are, so the index may point at them.
  std::deque<JobRecord> records_;
  std::unordered_map<std::string_view, JobRecord*> index_;  // keys view the records' ids
};

}  // namespace tw::webserver
