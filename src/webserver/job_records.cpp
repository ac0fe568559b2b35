#include "webserver/job_records.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "util/local_time.h"
#include "util/random_id.h"

namespace tw::webserver {
namespace {

std::string NewId() {
  Result<std::string> id = util::RandomId();
  // Without the generator every id would be guessable; a print that can't get one fails.
  if (!id) throw std::runtime_error("No job id: " + id.error().message);
  return *std::move(id);
}

}  // namespace

JobRecords::JobRecords(size_t capacity) : capacity_(capacity) {}

bool JobEnded(std::string_view state) {
  return state == "completed" || state == "canceled" || state == "aborted" || state == "gone" ||
         state == "printed" || state == "waiting" || state == "unconfirmed";
}

std::string JobRecords::Add(std::string printer, twprint::JobId job, int labels, std::string source) {
  std::lock_guard lock(mu_);
  std::string id = NewId();
  // 120 random bits don't repeat within a run, but a repeat would mix up two clients' jobs.
  while (index_.contains(id)) id = NewId();
  JobRecord record;
  record.id = id;
  record.printer = std::move(printer);
  record.job = job;
  record.issued = util::UnixNow();
  record.labels = labels;
  record.source = std::move(source);
  JobRecord& added = records_.emplace_back(std::move(record));
  index_.emplace(added.id, &added);
  if (records_.size() > capacity_) {
    index_.erase(records_.front().id);
    records_.pop_front();
  }
  return id;
}

JobRecord* JobRecords::Locate(std::string_view id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

std::vector<JobRecord> JobRecords::Recent(size_t count) const {
  std::lock_guard lock(mu_);
  std::vector<JobRecord> out;
  out.reserve(std::min(count, records_.size()));
  for (auto it = records_.rbegin(); it != records_.rend() && out.size() < count; ++it) out.push_back(*it);
  return out;
}

std::vector<JobRecord> JobRecords::Unfinished() const {
  std::lock_guard lock(mu_);
  std::vector<JobRecord> out;
  for (const JobRecord& record : records_) {
    if (!record.ended) out.push_back(record);
  }
  return out;
}

std::optional<JobRecord> JobRecords::Update(std::string_view id, const std::function<bool(JobRecord&)>& change) {
  std::lock_guard lock(mu_);
  JobRecord* record = Locate(id);
  if (!record || !change(*record)) return std::nullopt;
  return *record;
}

std::optional<JobRecord> JobRecords::Find(std::string_view id) const {
  std::lock_guard lock(mu_);
  const JobRecord* record = Locate(id);
  if (!record) return std::nullopt;
  return *record;
}

std::int64_t JobRecords::NoteEnded(std::string_view id, std::int64_t now) {
  std::lock_guard lock(mu_);
  JobRecord* record = Locate(id);
  if (!record) return now;
  if (!record->seenEnded) record->seenEnded = now;
  return *record->seenEnded;
}

device::Confirmation JobRecords::Confirm(std::string_view id, std::chrono::system_clock::time_point completed,
                                        const std::optional<device::DeviceStatus>& latest) {
  std::lock_guard lock(mu_);
  JobRecord* record = Locate(id);
  if (!record) return {};
  if (!record->confirmation) record->confirmation.emplace(completed);
  return record->confirmation->Next(latest, std::chrono::system_clock::now());
}

}  // namespace tw::webserver
