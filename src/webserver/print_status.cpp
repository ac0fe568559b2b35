// "/jobs/ID" and "/status": what became of a print, and how the printers stand, read from the
// spooler at the time of the request.

#include "webserver/print_status.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "twprint/twprint.h"
#include "util/json_write.h"
#include "util/local_time.h"
#include "webserver/handlers.h"
#include "webserver/job_records.h"

namespace tw::webserver {
namespace {

constexpr std::string_view kJobsPrefix = "/jobs/";

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void AppendTime(std::string& out, std::optional<std::int64_t> seconds) {
  if (!seconds) {
    out += "null";
    return;
  }
  out += '"' + Rfc3339(*seconds) + '"';
}

void AppendWords(std::string& out, const std::vector<std::string>& words) {
  out += '[';
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ',';
    util::json::AppendQuoted(out, words[i]);
  }
  out += ']';
}

bool Ended(std::string_view state) { return state == "completed" || state == "canceled" || state == "aborted"; }

}  // namespace

std::string Rfc3339(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  const std::tm utc = util::UtcTime(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string JobJSON(JobRecords& jobs, const JobRecord& record, const twprint::JobStatus& status) {
  std::string out = "{\"id\":";
  util::json::AppendQuoted(out, record.id);
  out += ",\"printer\":";
  util::json::AppendQuoted(out, record.printer);
  out += ",\"state\":";
  util::json::AppendQuoted(out, status.state);
  out += ",\"reasons\":";
  AppendWords(out, status.reasons);
  out += ",\"created\":";
  AppendTime(out, status.created.value_or(record.issued));
  out += ",\"completed\":";
  std::optional<std::int64_t> completed;
  if (Ended(status.state)) {
    // Where the spooler keeps no end time (winspool forgets the job), the first time this service
    // saw it ended stands in.
    completed = status.completed ? *status.completed : jobs.NoteEnded(record.id, Now());
  }
  AppendTime(out, completed);
  out += fmt::format(",\"labels\":{}}}", record.labels);
  return out;
}

std::string StatusJSON(const Result<std::vector<twprint::PrinterStatus>>& printers, std::string_view configured,
                       std::int64_t labels) {
  std::string out = "{\"spooler\":{\"ok\":";
  out += printers ? "true" : "false";
  out += ",\"error\":";
  util::json::AppendQuoted(out, printers ? std::string_view() : std::string_view(printers.error().what()));
  out += "},\"printer\":";
  util::json::AppendQuoted(out, configured);
  out += fmt::format(",\"labels_printed\":{},\"printers\":[", labels);
  if (printers) {
    for (size_t i = 0; i < printers->size(); ++i) {
      const auto& p = (*printers)[i];
      if (i > 0) out += ',';
      out += "{\"name\":";
      util::json::AppendQuoted(out, p.name);
      out += p.isDefault ? ",\"default\":true" : ",\"default\":false";
      out += ",\"state\":";
      util::json::AppendQuoted(out, p.state);
      out += p.accepting ? ",\"accepting\":true" : ",\"accepting\":false";
      out += ",\"reasons\":";
      AppendWords(out, p.reasons);
      out += fmt::format(",\"jobs\":{}}}", p.jobs);
    }
  }
  out += "]}";
  return out;
}

void jobStatus(Site& site, Request& request, Reply& reply) {
  std::string_view id = request.Path();
  if (id.starts_with(kJobsPrefix)) id.remove_prefix(kJobsPrefix.size());
  auto record = site.jobs.Find(id);
  if (!record) {
    reply.NotFound();
    return;
  }
  auto status = twprint::GetJobStatus(record->printer, record->job);
  if (!status) {
    reply.Error("Reading the job failed: " + status.error().what(), 502);
    return;
  }
  reply.SetStatus(200);
  reply.Write(JobJSON(site.jobs, *record, *status));
}

void printStatus(Site& site, Request&, Reply& reply) {
  reply.SetStatus(200);
  reply.Write(StatusJSON(twprint::GetPrinterStatus(), site.config.Printer(), site.labelsPrinted.load()));
}

}  // namespace tw::webserver
