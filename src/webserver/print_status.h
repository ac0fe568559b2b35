#pragma once
// The records of "/jobs/ID" and "/status" as JSON.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "twprint/twprint.h"
#include "webserver/job_records.h"

namespace tw::webserver {

// "2026-12-14T16:48:36Z"
std::string Rfc3339(std::int64_t unixSeconds);

// {"id","printer","state","reasons","created","completed","labels"}; the times as RFC 3339 UTC, completed
// null until the job ended (where the spooler keeps no end time, the time `jobs` first saw it
// ended).
std::string JobJSON(JobRecords& jobs, const JobRecord& record, const twprint::JobStatus& status);

// {"spooler":{"ok","error"},"printer","labels_printed","printers":[{"name","default","state",
// "accepting","reasons","jobs"}]}; error is "" while the spooler answers, printers then empty.
std::string StatusJSON(const Result<std::vector<twprint::PrinterStatus>>& printers, std::string_view configured,
                       std::int64_t labels);

}  // namespace tw::webserver
