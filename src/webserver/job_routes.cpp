// "/jobs" and "/jobs/ID...": the recent jobs, and what can be done with one of them (cancel it,
// print it again, see its first label), answered from what the job follower keeps.

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/cross_site.h"
#include "preview/preview.h"
#include "twprint/twprint.h"
#include "util/local_time.h"
#include "util/log.h"
#include "util/pdf.h"
#include "util/text.h"
#include "webserver/handlers.h"
#include "webserver/job_follower.h"
#include "webserver/print_labels.h"
#include "webserver/recent_jobs.h"

namespace tw::webserver {
namespace {

constexpr std::string_view kJobsPrefix = "/jobs/";
// How many jobs the list shows at most, newest first.
constexpr size_t kListed = 500;
// How long "/jobs/ID" and "/jobs" wait for a printer's own first answer.
constexpr auto kDeviceWait = std::chrono::milliseconds(1000);
constexpr auto kNoWait = std::chrono::milliseconds(0);

// A failure: its keyword in Tarnwell-Error, a sentence for a packer, then the spooler's words.
void Refuse(Reply& reply, int code, std::string_view keyword, std::string_view sentence,
            std::string_view spooler = {}) {
  reply.SetHeader("Tarnwell-Error", std::string(keyword));
  std::string text(sentence);
  if (!spooler.empty()) text += "\n" + std::string(spooler);
  reply.Error(text, code);
}

void NoSuchJob(Reply& reply) { Refuse(reply, 404, "job-not-found", "There is no such job."); }

void NotAllowed(Reply& reply, std::string_view allow) {
  reply.SetHeader("Allow", std::string(allow));
  Refuse(reply, 405, "method-not-allowed", "This job address does not take that method.");
}

// A change a page of another site must not make through the user's browser.
bool RefusedCrossSite(Request& request, Reply& reply, std::string_view what) {
  if (!httpd::refuseCrossSite(request, reply, what)) return false;
  reply.SetHeader("Tarnwell-Error", "cross-site");
  return true;
}

void Show(Site& site, const std::string& id, Reply& reply) {
  auto record = site.jobs.Find(id);
  if (!record) return NoSuchJob(reply);
  reply.SetStatus(200);
  reply.Write(CurrentJobJSON(site, *record, kDeviceWait));
}

void Cancel(Site& site, Request& request, const std::string& id, Reply& reply) {
  if (RefusedCrossSite(request, reply, "cancel of a job")) return;
  auto record = site.jobs.Find(id);
  if (!record) return NoSuchJob(reply);
  if (record->ended) {
    return Refuse(reply, 409, "job-finished", "This job has already ended: there is nothing left to cancel.",
                  record->status.message);
  }
  if (auto cancelled = twprint::CancelJob(record->printer, record->job); !cancelled) {
    // The job may have ended between the look and the cancel: then that is the answer.
    if (auto seen = twprint::GetJobStatus(record->printer, record->job); seen && JobEnded(seen->state)) {
      auto now = site.jobs.Update(id, [&](JobRecord& r) {
        return ApplySpoolerLook(r, *seen, twprint::SpoolerDeletesPrintedJobs(), util::UnixNow());
      });
      if (now) PublishJob(site, *now);
      return Refuse(reply, 409, "job-finished", "This job has already ended: there is nothing left to cancel.",
                    cancelled.error().what());
    }
    log::Printf("Cancelling job {} failed: {}", id, cancelled.error());
    return Refuse(reply, 502, "cancel-failed", "The spooler did not cancel the job.", cancelled.error().what());
  }
  log::Printf("Cancelled job {} on printer: `{}`", id, record->printer);
  auto changed = site.jobs.Update(id, [](JobRecord& r) { return MarkCanceled(r, util::UnixNow()); });
  if (changed) PublishJob(site, *changed);
  auto now = site.jobs.Find(id);
  reply.SetStatus(200);
  reply.Write(CurrentJobJSON(site, now ? *now : *record, kNoWait));
}

void Reprint(Site& site, Request& request, const std::string& id, Reply& reply) {
  if (RefusedCrossSite(request, reply, "reprint of a job")) return;
  Form form = Form::Read(request);
  if (request.BodyProblem() != BodyFault::kNone) return;
  auto record = site.jobs.Find(id);
  if (!record) return NoSuchJob(reply);
  auto bytes = site.keptBytes.Find(id);
  if (!bytes) {
    return Refuse(reply, 410, "job-not-kept",
                  "This job can no longer be printed again: its labels are not kept any more (or, for a "
                  "document, never were). Print it from where it came from.");
  }
  std::string printer = form.Value("printer");
  if (printer.empty()) printer = record->printer;
  log::Printf("Printing job {} again on printer: `{}`", id, printer);
  auto printed = twprint::Printer(printer).PrintRaw(*bytes);
  if (!printed) {
    return Refuse(reply, 502, SpoolerErrorKeyword(printed.error().what()), "The job could not be printed again.",
                  printed.error().what());
  }
  CountPrintedLabels(site, record->labels);
  const std::string again = RecordJob(site, printer, *printed, record->labels, "reprint", *bytes);
  site.devices.Printed(printer, *bytes);
  site.devices.Refresh(printer);
  reply.SetHeader("Tarnwell-Job", again);
  auto added = site.jobs.Find(again);
  reply.SetStatus(200);
  if (added) reply.Write(ListedJobJSON(site, *added, kNoWait));
}

// The first label format of a job, so that a batch of hundreds draws one picture.
std::string_view FirstFormat(std::string_view zpl) {
  if (auto end = zpl.find("^XZ"); end != std::string_view::npos) return zpl.substr(0, end + 3);
  return zpl;
}

void Preview(Site& site, const std::string& id, Reply& reply) {
  auto record = site.jobs.Find(id);
  if (!record) return NoSuchJob(reply);
  auto bytes = site.keptBytes.Find(id);
  if (!bytes)
    return Refuse(reply, 410, "job-not-kept", "This job's labels are not kept any more: there is no picture.");
  auto pictures = preview::PreviewPictures(FirstFormat(*bytes));
  if (!pictures || pictures->empty()) {
    return Refuse(reply, 415, "not-zpl", "Only ZPL labels can be drawn.",
                  pictures ? std::string_view() : std::string_view(pictures.error().what()));
  }
  reply.SetHeader("Content-Type", "image/png");
  reply.SetStatus(200);
  reply.Write(pictures->front().png);
}

}  // namespace

void jobList(Site& site, Request& request, Reply& reply) {
  const std::string& method = request.Method();
  if (method == "OPTIONS") return;  // a browser's preflight: the route's headers answer
  if (method != "GET" && method != "HEAD") return NotAllowed(reply, "GET, HEAD, OPTIONS");
  Form form = Form::Read(request);
  const std::string printer = form.Value("printer");
  const std::string state = form.Value("state");
  const std::vector<JobRecord> recent = site.jobs.Recent(kListed);
  // A watched printer is given the wait "/jobs/ID" gives it once, not once per job, so that both
  // show the same confirmation.
  std::set<std::string> asked;
  for (const JobRecord& record : recent) {
    if (record.status.state == "completed" && site.devices.Watched(record.printer) &&
        asked.insert(record.printer).second) {
      site.devices.Status(record.printer, kDeviceWait);
    }
  }
  std::string out = "{\"jobs\":[";
  bool first = true;
  for (const JobRecord& record : recent) {
    // Names compare without letter case, as the spoolers match them.
    if (!printer.empty() && !util::EqualFold(record.printer, printer)) continue;
    std::string shown;
    std::string json = ListedJobJSON(site, record, kNoWait, &shown);
    if (!state.empty() && shown != state) continue;
    if (!first) out += ',';
    first = false;
    out += json;
  }
  out += "]}";
  reply.SetStatus(200);
  reply.Write(out);
}

void jobRoutes(Site& site, Request& request, Reply& reply) {
  std::string_view rest = request.Path();
  if (rest.starts_with(kJobsPrefix)) rest.remove_prefix(kJobsPrefix.size());
  std::string_view action;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    action = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  const std::string id(rest);
  const std::string& method = request.Method();
  if (method == "OPTIONS") return;
  if (action.empty()) {
    if (method == "GET" || method == "HEAD") return Show(site, id, reply);
    if (method == "DELETE") return Cancel(site, request, id, reply);
    return NotAllowed(reply, "GET, HEAD, DELETE, OPTIONS");
  }
  if (action == "cancel" || action == "reprint") {
    if (method != "POST") return NotAllowed(reply, "POST, OPTIONS");
    return action == "cancel" ? Cancel(site, request, id, reply) : Reprint(site, request, id, reply);
  }
  if (action == "preview") {
    if (method != "GET" && method != "HEAD") return NotAllowed(reply, "GET, HEAD, OPTIONS");
    return Preview(site, id, reply);
  }
  Refuse(reply, 404, "job-not-found", "There is no such job address.");
}

}  // namespace tw::webserver
