#pragma once
// The jobs of every source (web, packing slips, queues, heartbeat replies, reprints) recorded in
// one place, with their bytes kept for reprinting, followed at the spooler and announced.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "twprint/twprint.h"
#include "webserver/site.h"

namespace tw::webserver {

// Records a job the spooler took: its id (returned), its bytes kept when given (a job rendered
// by the printer's driver or Ghostscript has none to print again), a `job` event, and the
// follower's attention. `source` is web, packlist, queue, heartbeat or reprint.
std::string RecordJob(Site& site, const std::string& printer, twprint::JobId job, int labels, std::string source,
                      std::optional<std::string_view> bytes);

// Announces the record as it now stands as a `job` event.
void PublishJob(Site& site, const JobRecord& record);

// The record "/jobs/ID" answers: what the follower keeps, with the printer's own confirmation of a
// completed job on a watched printer (waiting up to `deviceWait` for the printer's first answer).
std::string CurrentJobJSON(Site& site, const JobRecord& record, std::chrono::milliseconds deviceWait);
// The same record with "source" and "reprintable" (its bytes are still kept), as "/jobs" lists it;
// `state` receives the state shown.
std::string ListedJobJSON(Site& site, const JobRecord& record, std::chrono::milliseconds deviceWait,
                          std::string* state = nullptr);

}  // namespace tw::webserver
