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
  // Every refusal prints nothing, so that an answer saying Error always means nothing printed.
  auto refuse = [&](int code, std::string_view keyword, std::string_view message) {
    reply.SetHeader("Tarnwell-Error", std::string(keyword));
    reply.SetStatus(code);
    reply.Write(ReplyRecord("Error", message));
  };
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    return refuse(400, "nothing-to-print", "Nothing to print: the request has no packing slip");
  }
  zpl::PackList slip;
  bool overLimit = false;
  // A slip past the record's limits would print as a different order than the one sent.
  if (auto err = zpl::ReadPackList(body, slip, &overLimit); overLimit) {
    return refuse(413, "slip-too-large", err ? err->message : "the packing slip is too large");
  } else if (err) {
    // A field left empty for its type would print a slip that looks right and is wrong.
    return refuse(400, "bad-slip", err->message);
  }
  // `null` reads as no slip at all, which would print a blank one.
  if (auto parsed = util::json::Parse(body, util::json::Trailing::Ignore, zpl::kMaxPackListValues);
      !parsed || !parsed->IsObject()) {
    return refuse(400, "nothing-to-print", "Nothing to print: the request has no packing slip");
  }
  std::string zpl = slip.Generate();
  log::Printf("{}", zpl);

  std::string printer = slip.Printer.empty() ? site.config.Printer() : slip.Printer;
  log::Printf("Sending print job to: printer: `{}`", printer);
  auto job = twprint::Printer(printer).PrintRaw(zpl);
  if (!job) {
    const std::string reason = job.error().what();
    return refuse(502, SpoolerErrorKeyword(reason), "Printing failed: " + reason);
  }
  CountPrintedLabels(site, 1);
  reply.SetHeader("Tarnwell-Job", RecordJob(site, printer, *job, 1, "packlist", zpl));
  site.devices.Printed(printer, zpl);
  site.devices.Refresh(printer);

  reply.SetStatus(200);
  reply.Write(ReplyRecord("OK", ""));
}

}  // namespace tw::webserver
