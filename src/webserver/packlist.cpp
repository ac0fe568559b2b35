// "/packlist": a packing slip posted as JSON is rendered, printed raw and answered with a small
// status record.

#include "zpl/packlist.h"

#include <charconv>
#include <cstdint>
#include <istream>
#include <iterator>
#include <string>

#include "twprint/twprint.h"
#include "util/json_read.h"
#include "util/json_write.h"
#include "util/log.h"
#include "webserver/handlers.h"
#include "webserver/job_records.h"
#include "webserver/print_labels.h"
#include "webserver/recent_jobs.h"

namespace tw::webserver {
namespace {

// A packing slip is a few kilobytes of JSON; a megabyte holds far more than one label can show.
constexpr std::int64_t kMaxPacklistBody = std::int64_t{1} << 20;

std::string ReplyRecord(std::string_view status, std::string_view message) {
  std::string out = "{\"Status\":";
  util::json::AppendQuoted(out, status);
  out += ",\"Message\":";
  util::json::AppendQuoted(out, message);
  out += '}';
  return out;
}

// The body of a slip, at most kMaxPacklistBody bytes. False when the request is refused for its
// body (too large, or framed wrongly): nothing of it may print.
bool ReadPacklistBody(Request& request, std::string& body) {
  // Refused before a byte of it is read when its length says so.
  if (std::string length = request.Header("Content-Length"); !length.empty()) {
    std::int64_t declared = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && declared > kMaxPacklistBody)) {
      request.RefuseBody(BodyFault::kTooLarge, kMaxPacklistBody);
      return false;
    }
  }
  std::istream& in = request.Body();
  char buf[16 * 1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    body.append(buf, static_cast<std::size_t>(in.gcount()));
    if (body.size() > static_cast<std::size_t>(kMaxPacklistBody)) {
      request.RefuseBody(BodyFault::kTooLarge, kMaxPacklistBody);
      return false;
    }
  }
  return request.BodyProblem() == BodyFault::kNone;
}

}  // namespace

void packlist(Site& site, Request& request, Reply& reply) {
  // A browser's preflight: the route's headers are the whole answer.
  if (request.Method() == "OPTIONS") return;

  std::string body;
  if (!ReadPacklistBody(request, body)) return;
  zpl::PackList slip;
  std::string status = "OK";
  std::string message;
  bool overLimit = false;
  auto err = zpl::ReadPackList(body, slip, &overLimit);
  if (err) {
    status = "Error";
    message = err->message;
  }
  // A slip past the record's limits would print as a different order than the one sent.
  if (overLimit) {
    reply.SetStatus(413);
    reply.Write(ReplyRecord(status, message));
    return;
  }
  // A body with no slip in it at all would print a blank slip: nothing is printed.
  if (auto parsed = util::json::Parse(body, util::json::Trailing::Ignore, zpl::kMaxPackListValues);
      !parsed || !parsed->IsObject()) {
    reply.SetStatus(200);
    reply.Write(ReplyRecord("Error", err ? err->message : "no packing slip in the request"));
    return;
  }
  // Whatever could be read is printed: a slip with gaps is more use at the packing station than
  // none, and the reply tells the sender what was wrong.
  std::string zpl = slip.Generate();
  log::Printf("{}", zpl);

  std::string printer = slip.Printer.empty() ? site.config.Printer() : slip.Printer;
  log::Printf("Sending print job to: printer: `{}`", printer);
  auto job = twprint::Printer(printer).PrintRaw(zpl);
  if (!job) {
    reply.SetStatus(502);
    reply.Write(ReplyRecord("Error", "Printing failed: " + job.error().what()));
    return;
  }
  CountPrintedLabels(site, 1);
  reply.SetHeader("Tarnwell-Job", RecordJob(site, printer, *job, 1, "packlist", zpl));
  site.devices.Printed(printer, zpl);
  site.devices.Refresh(printer);

  reply.SetStatus(200);
  reply.Write(ReplyRecord(status, message));
}

}  // namespace tw::webserver
