// "POST /printers": adds a RAW queue for a found or typed-in printer, so that a new station gets
// from nothing to its first label from the home page. When the configured printer does not exist,
// the new queue becomes the saved default, as "Make default" would make it.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "httpd/cross_site.h"
#include "httpd/form.h"
#include "twprint/twprint.h"
#include "util/json_read.h"
#include "util/json_write.h"
#include "util/log.h"
#include "util/utf8_path.h"
#include "webserver/default_printer.h"
#include "webserver/devices.h"
#include "webserver/handlers.h"

namespace tw::webserver {
namespace {

struct AddRequest {
  std::string uri;
  std::string name;
  std::string makeModel;
};

// The request's fields, from a form or a JSON object; "" for those absent.
Result<AddRequest> ReadAddRequest(Request& request) {
  AddRequest out;
  if (request.Header("Content-Type").starts_with("application/json")) {
    std::ostringstream body;
    body << request.Body().rdbuf();
    auto json = util::json::Parse(body.str());
    if (!json || !json->IsObject()) return Fail("the body is not a JSON object");
    for (const auto& [key, value] : json->members) {
      if (!value.IsString()) continue;
      if (key == "uri") out.uri = value.text;
      if (key == "name") out.name = value.text;
      if (key == "make_model") out.makeModel = value.text;
    }
    return out;
  }
  Form form = Form::Read(request);
  out.uri = form.PostValue("uri");
  out.name = form.PostValue("name");
  out.makeModel = form.PostValue("make_model");
  return out;
}

void Refuse(Reply& reply, int code, std::string_view keyword, const std::string& text) {
  reply.SetHeader("Tarnwell-Error", std::string(keyword));
  reply.Error(text, code);
}

}  // namespace

void SayWhenPrinterMissing(const configuration::Config& config, const std::string& url) {
  auto names = twprint::GetAvailablePrinterNames();
  if (!names) return;  // the spooler did not answer: no telling whether the printer exists
  const std::string configured = config.Printer();
  if (std::find(names->begin(), names->end(), configured) != names->end()) return;
  log::Printf("The configured printer {} does not exist; add one on the home page ({})", configured, url);
  fmt::print("  The printer \"{}\" does not exist: open {} to add one\n", configured, url);
  std::fflush(stdout);
}

void addPrinter(Site& site, Request& request, Reply& reply) {
  // Read before any refusal: a body left unread would be taken for the next request.
  auto asked = ReadAddRequest(request);
  if (httpd::refuseCrossSite(request, reply, "new printer")) return;
  if (!asked) return Refuse(reply, 400, "bad-request", "Bad Request: " + asked.error().message);
  if (asked->uri.empty()) return Refuse(reply, 400, "bad-request", "Bad Request: say the printer's address in \"uri\"");
  if (!asked->name.empty() && !printer::ValidQueueName(asked->name)) {
    return Refuse(reply, 400, "bad-request",
                  "Bad Request: \"" + asked->name + "\" cannot name a printer; use letters, digits and _");
  }
  PrinterSetup& setup = site.printerSetup;
  auto queues = setup.readQueues();
  if (!queues) return Refuse(reply, 502, "spooler-refused", "Unable to add the printer: " + queues.error().message);

  std::string makeModel = asked->makeModel;
  if (makeModel.empty()) {
    std::lock_guard lock(setup.mu);
    if (setup.found) {
      for (const auto& d : *setup.found) {
        if (d.uri == asked->uri) makeModel = d.makeModel;
      }
    }
  }
  std::string name = asked->name;
  if (name.empty()) {
    std::vector<std::string> taken;
    for (const auto& q : *queues) taken.push_back(q.name);
    name = printer::QueueNameFor(makeModel, taken);
  }
  const std::string configured = site.config.Printer();
  const bool configuredMissing =
      std::none_of(queues->begin(), queues->end(), [&](const auto& q) { return q.name == configured; });

  printer::AddResult added = setup.add(name, asked->uri, makeModel);
  switch (added.failure) {
    case printer::AddFailure::kNone:
      break;
    case printer::AddFailure::kNotAllowed:
      log::Printf("Adding printer {} refused: {}", name, added.message);
      return Refuse(reply, 403, "not-allowed", "Unable to add the printer: " + added.message);
    case printer::AddFailure::kNameTaken:
      return Refuse(reply, 409, "name-taken", "Unable to add the printer: " + added.message + "; choose another name");
    case printer::AddFailure::kSpoolerRefused:
      log::Printf("Adding printer {} for {} failed: {}", name, asked->uri, added.message);
      return Refuse(reply, 502, "spooler-refused", "Unable to add the printer: " + added.message);
  }
  log::Printf("Added printer {} for {}", name, asked->uri);

  bool madeDefault = false;
  if (configuredMissing) {
    site.config.SetPrinter(name);
    madeDefault = true;
    if (auto saved = SavePrinterSetting(util::PathFromUtf8(site.config.ExecPath) / "config.json", name)) {
      log::Printf("Saved default printer to config.json: {}", name);
    } else {
      log::Println("Unable to save the default printer:", saved.error().message);
    }
  }
  std::string body = "{\"name\":";
  util::json::AppendQuoted(body, name);
  body += madeDefault ? ",\"default\":true" : ",\"default\":false";
  body += printer::SpeaksZpl({name, asked->uri, makeModel, ""}) ? ",\"language\":\"zpl\"}" : ",\"language\":\"epl2\"}";
  reply.SetHeader("Content-Type", "application/json");
  reply.SetStatus(201);
  reply.Write(body);
}

}  // namespace tw::webserver
