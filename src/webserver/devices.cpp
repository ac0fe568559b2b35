// "GET /devices": the printers the spooler can find, for the first-run page and for callers that
// set stations up. Nothing here runs unless asked: a discovery makes the spooler's network back
// ends broadcast on the local network.

#include "webserver/devices.h"

#include <algorithm>

#include "httpd/form.h"
#include "util/json_write.h"
#include "util/log.h"
#include "webserver/handlers.h"

namespace tw::webserver {

std::string DeviceListJSON(const std::vector<printer::FoundDevice>& devices,
                           const std::vector<printer::QueueDevice>& queues, std::string_view preferred) {
  std::vector<const printer::FoundDevice*> order;
  for (const auto& d : devices) order.push_back(&d);
  std::stable_partition(order.begin(), order.end(), [](const auto* d) { return printer::IsLabelPrinter(*d); });
  std::string out = "[";
  for (const printer::FoundDevice* d : order) {
    if (out.size() > 1) out += ',';
    out += "{\"uri\":";
    util::json::AppendQuoted(out, d->uri);
    out += ",\"make_model\":";
    util::json::AppendQuoted(out, d->makeModel);
    out += ",\"info\":";
    util::json::AppendQuoted(out, d->info);
    out += ",\"kind\":";
    util::json::AppendQuoted(out, printer::DeviceKind(*d));
    out += printer::IsLabelPrinter(*d) ? ",\"label_printer\":true" : ",\"label_printer\":false";
    out += ",\"queue\":";
    auto queue = std::find_if(queues.begin(), queues.end(),
                              [&](const auto& q) { return q.uri == d->uri && q.name == preferred; });
    if (queue == queues.end()) {
      queue = std::find_if(queues.begin(), queues.end(), [&](const auto& q) { return q.uri == d->uri; });
    }
    if (queue == queues.end()) {
      out += "null";
    } else {
      util::json::AppendQuoted(out, queue->name);
    }
    out += '}';
  }
  out += ']';
  return out;
}

void AddFirstRunParams(Site& site, templates::Value::Map& params) {
  bool missing = false;
  std::string language = "epl2";
  if (auto queues = site.printerSetup.readQueues()) {
    const std::string configured = site.config.Printer();
    auto queue = std::find_if(queues->begin(), queues->end(), [&](const auto& q) { return q.name == configured; });
    missing = queue == queues->end();
    if (!missing && printer::SpeaksZpl(*queue)) language = "zpl";
  }
  params["PrinterMissing"] = templates::Value(missing);
  params["PrinterLanguage"] = templates::Value(language);
}

void devices(Site& site, Request& request, Reply& reply) {
  if (request.Method() != "GET" && request.Method() != "HEAD") {
    reply.SetHeader("Allow", "GET, HEAD");
    reply.Error("Method Not Allowed", 405);
    return;
  }
  PrinterSetup& setup = site.printerSetup;
  const bool refresh = Form::Read(request).Value("refresh") == "1";
  std::vector<printer::FoundDevice> found;
  std::uint64_t seen;
  {
    std::lock_guard lock(setup.mu);
    seen = setup.discoveriesDone;
  }
  {
    std::lock_guard one(setup.discovering);
    std::unique_lock lock(setup.mu);
    const bool fresh = setup.found && std::chrono::steady_clock::now() - setup.foundAt < PrinterSetup::kKeep;
    // A refresh asked while another caller's discovery ran takes that one's answer, not a third.
    if (fresh && (!refresh || setup.discoveriesDone != seen)) {
      found = *setup.found;
    } else {
      lock.unlock();
      log::Println("Asking the spooler for printers it can find");
      auto discovered = setup.discover(PrinterSetup::kDiscoveryLimit);
      if (!discovered) {
        log::Printf("Finding printers failed: {}", discovered.error().message);
        reply.SetHeader("Tarnwell-Error", "spooler-unreachable");
        reply.Error("Unable to find printers: " + discovered.error().message, 502);
        return;
      }
      lock.lock();
      setup.found = *discovered;
      setup.foundAt = std::chrono::steady_clock::now();
      ++setup.discoveriesDone;
      found = std::move(*discovered);
    }
  }
  // The queues are read each time: one added a moment ago shows against its device at once.
  auto queues = setup.readQueues();
  if (!queues) log::Printf("Unable to list the queues for the found printers: {}", queues.error().message);
  reply.SetStatus(200);
  reply.Write(DeviceListJSON(found, queues ? *queues : std::vector<printer::QueueDevice>{}, site.config.Printer()));
}

}  // namespace tw::webserver
