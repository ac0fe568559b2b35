// The job record of "/jobs/ID", and "/status": how the printers stand, read from the spooler at
// the time of the request.

#include "webserver/print_status.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "twprint/twprint.h"
#include "util/json_write.h"
#include "util/local_time.h"
#include "util/text.h"
#include "webserver/handlers.h"
#include "webserver/job_records.h"
#include "webserver/printer_health.h"

namespace tw::webserver {
namespace {

// How long a request waits for a printer's own answer, and how long a look keeps it watched.
constexpr auto kDeviceWait = std::chrono::milliseconds(1000);
constexpr auto kLookWhileWatched = std::chrono::seconds(30);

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

bool Ended(std::string_view state) {
  return state == "completed" || state == "canceled" || state == "aborted" || state == "printed" ||
         state == "waiting" || state == "unconfirmed" || state == "printing";
}

}  // namespace

std::string Rfc3339(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  const std::tm utc = util::UtcTime(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string JobMessage(std::string_view state) {
  if (state == "pending" || state == "held") return "Waiting in the spooler.";
  if (state == "processing" || state == "printing") return "Printing.";
  if (state == "completed") return "Sent to the printer.";
  if (state == "printed") return "Printed.";
  if (state == "stopped") return "The printer is paused: the label prints when it is started again.";
  if (state == "canceled") return "Canceled.";
  if (state == "aborted") return "The spooler gave up on this job.";
  if (state == "unconfirmed") return "The printer did not confirm that it printed.";
  return "";
}

std::string JobJSON(JobRecords& jobs, const JobRecord& record, const twprint::JobStatus& status,
                    std::string_view message, std::string_view problem) {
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
    completed = status.completed ? *status.completed : jobs.NoteEnded(record.id, util::UnixNow());
  }
  AppendTime(out, completed);
  out += fmt::format(",\"labels\":{}", record.labels);
  out += ",\"message\":";
  std::string said(message);
  std::string keyword(problem);
  // A job the spooler is still trying to hand over to a printer that does not answer waits for
  // the printer, not for the spooler: say so.
  const bool unreachable =
      (status.state == "pending" || status.state == "processing") && SaysUnreachable(status.message);
  if (said.empty()) said = unreachable ? std::string(kUnreachableMessage) : JobMessage(status.state);
  if (keyword.empty() && unreachable) keyword = "printer-unreachable";
  util::json::AppendQuoted(out, said);
  out += ",\"spooler_message\":";
  util::json::AppendQuoted(out, status.message);
  out += ",\"problem\":";
  util::json::AppendQuoted(out, keyword);
  out += '}';
  return out;
}

std::string StatusJSON(const Result<std::vector<PrinterView>>& printers, std::string_view configured,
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
      const auto& [p, health, device] = (*printers)[i];
      if (i > 0) out += ',';
      out += "{\"name\":";
      util::json::AppendQuoted(out, p.name);
      // The service's own default, the one labels go to: names compare without letter case, as
      // the spoolers match them.
      out += util::EqualFold(p.name, configured) ? ",\"default\":true" : ",\"default\":false";
      out += ",\"state\":";
      util::json::AppendQuoted(out, health.state);
      out += p.accepting ? ",\"accepting\":true" : ",\"accepting\":false";
      out += ",\"reasons\":";
      AppendWords(out, p.reasons);
      out += fmt::format(",\"jobs\":{}", p.jobs);
      out += ",\"message\":";
      util::json::AppendQuoted(out, health.message);
      out += ",\"spooler_message\":";
      util::json::AppendQuoted(out, health.spoolerMessage);
      out += ",\"problem\":";
      util::json::AppendQuoted(out, health.problem);
      out += ",\"device\":";
      out += device ? device::DeviceJson(*device) : std::string("null");
      out += '}';
    }
  }
  out += "]}";
  return out;
}

std::string StatusJSON(const Result<std::vector<twprint::PrinterStatus>>& printers, std::string_view configured,
                       std::int64_t labels) {
  if (!printers)
    return StatusJSON(Result<std::vector<PrinterView>>(std::unexpected(printers.error())), configured, labels);
  std::vector<PrinterView> views;
  for (const auto& p : *printers) views.push_back({p, DescribePrinter(p, std::nullopt), std::nullopt});
  return StatusJSON(Result<std::vector<PrinterView>>(std::move(views)), configured, labels);
}

StatusReading ReadStatus(Site& site, std::chrono::steady_clock::time_point watchUntil,
                         std::chrono::milliseconds deviceWait) {
  auto printers = twprint::GetPrinterStatus();
  StatusReading reading{std::unexpected(printers ? Error("") : printers.error()), {}};
  if (printers) {
    reading.printers.emplace();
    for (const auto& p : *printers) {
      site.devices.Refresh(p.name);
      site.devices.WatchUntil(p.name, watchUntil);
      auto device = site.devices.Status(p.name, deviceWait);
      reading.printers->push_back({p, DescribePrinter(p, device), std::move(device)});
    }
  }
  reading.json = StatusJSON(reading.printers, site.config.Printer(), site.labelsPrinted.load());
  return reading;
}

void printStatus(Site& site, Request&, Reply& reply) {
  // Someone looks at the printers: keep asking them for a while, so that a page polling /status
  // sees their problems as they come and go.
  StatusReading reading = ReadStatus(site, std::chrono::steady_clock::now() + kLookWhileWatched, kDeviceWait);
  reply.SetStatus(200);
  reply.Write(reading.json);
}

}  // namespace tw::webserver
