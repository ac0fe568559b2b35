#include "webserver/job_records.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <random>

namespace tw::webserver {
namespace {

std::string RandomPrefix() {
  std::random_device device;
  return fmt::format("{:08x}", device());
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

JobRecords::JobRecords(size_t capacity) : capacity_(capacity), prefix_(RandomPrefix()) {}

std::string JobRecords::Add(std::string printer, twprint::JobId job, int labels) {
  std::lock_guard lock(mu_);
  std::string id = fmt::format("{}-{}", prefix_, first_ + records_.size());
  records_.push_back(JobRecord{id, std::move(printer), job, Now(), std::nullopt, labels, std::nullopt});
  if (records_.size() > capacity_) {
    records_.pop_front();
    ++first_;
  }
  return id;
}

JobRecord* JobRecords::Locate(std::string_view id) {
  if (!id.starts_with(prefix_) || id.size() <= prefix_.size() || id[prefix_.size()] != '-') return nullptr;
  std::string_view digits = id.substr(prefix_.size() + 1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n < first_ || n - first_ >= records_.size()) {
    return nullptr;
  }
  JobRecord& record = records_[n - first_];
  // "…-007" is not the id handed out as "…-7".
  return record.id == id ? &record : nullptr;
}

std::optional<JobRecord> JobRecords::Find(std::string_view id) const {
  std::lock_guard lock(mu_);
  const JobRecord* record = const_cast<JobRecords*>(this)->Locate(id);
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
