#include "webserver/job_records.h"

#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

#include "util/base64.h"

namespace tw::webserver {
namespace {

// 15 bytes: a multiple of 3, so the text needs no padding.
constexpr size_t kIdBytes = 15;

std::string NewId() {
  unsigned char bytes[kIdBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("No random bytes for a job id");
  return util::EncodeBase64URL(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

JobRecords::JobRecords(size_t capacity) : capacity_(capacity) {}

std::string JobRecords::Add(std::string printer, twprint::JobId job) {
  std::lock_guard lock(mu_);
  std::string id = NewId();
  // 120 random bits don't repeat within a run, but a repeat would mix up two clients' jobs.
  while (index_.contains(id)) id = NewId();
  JobRecord& added = records_.emplace_back(JobRecord{id, std::move(printer), job, Now(), std::nullopt});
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

}  // namespace tw::webserver
