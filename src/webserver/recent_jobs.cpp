#include "webserver/recent_jobs.h"

#include "util/json_write.h"
#include "util/local_time.h"
#include "webserver/print_status.h"

namespace tw::webserver {
namespace {

// The record as shown now, and the state it shows.
std::string Shown(Site& site, const JobRecord& record, std::chrono::milliseconds deviceWait, std::string& state) {
  twprint::JobStatus status = record.status;
  std::string message = record.message;
  std::string problem;
  // A RAW job is complete for the spooler once the bytes left; a watched printer says whether it
  // printed them.
  if (status.state == "completed" && site.devices.Watched(record.printer)) {
    // The follower stamps every job it saw end; the first sight stands in for one it did not.
    const std::int64_t ended = status.completed ? *status.completed : site.jobs.NoteEnded(record.id, util::UnixNow());
    const auto completed = std::chrono::system_clock::time_point(std::chrono::seconds(ended));
    const std::optional<device::DeviceStatus> device = site.devices.Status(record.printer, deviceWait);
    device::Confirmation confirmation = site.jobs.Confirm(record.id, completed, device);
    status.state = std::string(device::ConfirmationName(confirmation.state));
    message = confirmation.message;
    if (confirmation.state == device::Confirmation::State::kWaiting && device && !device->errors.empty()) {
      problem = device->errors.front();
    }
  }
  state = status.state;
  return JobJSON(site.jobs, record, status, message, problem);
}

}  // namespace

std::string RecordJob(Site& site, const std::string& printer, twprint::JobId job, int labels, std::string source,
                      std::optional<std::string_view> bytes) {
  std::string id = site.jobs.Add(printer, job, labels, std::move(source));
  if (bytes) site.keptBytes.Keep(id, std::string(*bytes));
  if (auto record = site.jobs.Find(id)) PublishJob(site, *record);
  site.follower.Wake();
  return id;
}

void PublishJob(Site& site, const JobRecord& record) {
  // The record as "/jobs" lists it, so that a page can show it without asking again; the
  // printer's own confirmation only as far as it is known already.
  site.events.Publish("job", ListedJobJSON(site, record, std::chrono::milliseconds(0)));
}

std::string CurrentJobJSON(Site& site, const JobRecord& record, std::chrono::milliseconds deviceWait) {
  std::string state;
  return Shown(site, record, deviceWait, state);
}

std::string ListedJobJSON(Site& site, const JobRecord& record, std::chrono::milliseconds deviceWait,
                          std::string* state) {
  std::string shown;
  std::string out = Shown(site, record, deviceWait, shown);
  if (state) *state = shown;
  out.pop_back();  // the record's closing brace
  out += ",\"source\":";
  util::json::AppendQuoted(out, record.source);
  out += site.keptBytes.Find(record.id) ? ",\"reprintable\":true}" : ",\"reprintable\":false}";
  return out;
}

}  // namespace tw::webserver
