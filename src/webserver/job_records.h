#pragma once
// The print jobs this service handed out ids for, so that a client can follow a label it sent:
// the id in the `Tarnwell-Job` header leads to the spooler's job behind it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
};

// The last `capacity` jobs, oldest forgotten first. Ids are opaque to clients: a per-process
// random prefix and a count, so an id from before a restart is never mistaken for a new job.
// Thread-safe.
class JobRecords {
 public:
  explicit JobRecords(size_t capacity = 10'000);

  // Records a job of `labels` labels that the spooler took and returns its id.
  std::string Add(std::string printer, twprint::JobId job, int labels = 1);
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
  JobRecord* Locate(std::string_view id);

  const size_t capacity_;
  const std::string prefix_;
  mutable std::mutex mu_;
  std::deque<JobRecord> records_;  // records_[i] has the number first_ + i
  std::uint64_t first_ = 1;
};

}  // namespace tw::webserver
