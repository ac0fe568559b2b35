#pragma once
// The records of "/jobs/ID" and "/status" as JSON.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/status.h"
#include "twprint/twprint.h"
#include "webserver/job_records.h"
#include "webserver/printer_health.h"

namespace tw::webserver {

struct Site;

// "2026-12-14T16:48:36Z"
std::string Rfc3339(std::int64_t unixSeconds);

// {"id","printer","state","reasons","created","completed","labels","message","spooler_message"};
// the times as RFC 3339 UTC, completed
// null until the job ended (where the spooler keeps no end time, the time `jobs` first saw it
// ended).
// "message" is `message`, or a sentence for the state when it is empty; "spooler_message" the
// spooler's own words; "problem" the keyword of what holds the job up (`problem`, else
// "printer-unreachable" for a job waiting on a printer the spooler can't reach, else "").
std::string JobJSON(JobRecords& jobs, const JobRecord& record, const twprint::JobStatus& status,
                    std::string_view message = {}, std::string_view problem = {});

// A sentence for a packer about a job in `state`.
std::string JobMessage(std::string_view state);

// One printer as /status shows it: the spooler's record, what it means, and the printer's own
// status when it is watched.
struct PrinterView {
  twprint::PrinterStatus spooler;
  PrinterHealth health;
  std::optional<device::DeviceStatus> device;
};

// {"spooler":{"ok","error"},"printer","labels_printed","printers":[{"name","default","state",
// "accepting","reasons","jobs","message","spooler_message","device"}]}; error is "" while the
// spooler answers, printers then empty. "default" marks the printer labels go to.
std::string StatusJSON(const Result<std::vector<PrinterView>>& printers, std::string_view configured,
                       std::int64_t labels);
// The same for spooler records alone (no printer is watched).
std::string StatusJSON(const Result<std::vector<twprint::PrinterStatus>>& printers, std::string_view configured,
                       std::int64_t labels);

// What "/status" answers, read now: the spooler's printers, each with its own status where it is
// watched (waited for at most `deviceWait`) and kept watched until `watchUntil`, and the record.
struct StatusReading {
  Result<std::vector<PrinterView>> printers;
  std::string json;
};
StatusReading ReadStatus(Site& site, std::chrono::steady_clock::time_point watchUntil,
                         std::chrono::milliseconds deviceWait);

}  // namespace tw::webserver
