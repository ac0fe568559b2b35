// "/packlist": a packing slip posted as JSON is rendered, printed raw and answered with a small
// status record.

#include "zpl/packlist.h"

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
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

std::string ReplyRecord(std::string_view status, std::string_view message) {
  std::string out = "{\"Status\":";
  util::json::AppendQuoted(out, status);
  out += ",\"Message\":";
  util::json::AppendQuoted(out, message);
  out += '}';
  return out;
}

}  // namespace

void SetPacklistHeaders(Reply& reply) {
  reply.SetHeader("Access-Control-Allow-Origin", "*");
  reply.SetHeader("Content-Type", "application/json");
  reply.SetHeader("Access-Control-Allow-Methods", "PUT, POST, GET, OPTIONS");
  reply.SetHeader("Access-Control-Allow-Headers",
                  "Content-Type, Access-Control-Allow-Headers, Authorization, X-Requested-With, Accept");
  reply.SetHeader("Access-Control-Allow-Private-Network", "true");
  reply.SetHeader("Access-Control-Expose-Headers", "Tarnwell-Job");
}

void packlist(Request& request, Reply& reply) {
  SetPacklistHeaders(reply);
  // A browser's preflight: the headers above are the whole answer.
  if (request.Method() == "OPTIONS") return;

  std::string body(std::istreambuf_iterator<char>(request.Body()), {});
  zpl::PackList slip;
  std::string status = "OK";
  std::string message;
  auto err = zpl::ReadPackList(body, slip);
  if (err) {
    status = "Error";
    message = err->message;
  }
  // A body with no slip in it at all would print a blank slip: nothing is printed.
  if (auto parsed = util::json::Parse(body, util::json::Trailing::Ignore); !parsed || !parsed->IsObject()) {
    reply.SetStatus(200);
    reply.Write(ReplyRecord("Error", err ? err->message : "no packing slip in the request"));
    return;
  }
  // Whatever could be read is printed: a slip with gaps is more use at the packing station than
  // none, and the reply tells the sender what was wrong.
  std::string zpl = slip.Generate();
  log::Printf("{}", zpl);

  std::string printer = slip.Printer.empty() ? Config->Printer() : slip.Printer;
  log::Printf("Sending print job to: printer: `{}`", printer);
  auto job = twprint::Printer(printer).PrintRaw(zpl);
  if (!job) {
    reply.SetStatus(502);
    reply.Write(ReplyRecord("Error", "Printing failed: " + job.error().what()));
    return;
  }
  CountPrintedLabel();
  reply.SetHeader("Tarnwell-Job", IssuedJobs().Add(printer, *job));

  reply.SetStatus(200);
  reply.Write(ReplyRecord(status, message));
}

}  // namespace tw::webserver
