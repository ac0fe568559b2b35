#pragma once
// Finding and adding printers from the pages: "GET /devices" and "POST /printers".

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "printer/add_printer.h"
#include "printer/discovery.h"
#include "templates/templates.h"
#include "util/error.h"

namespace tw::configuration {
class Config;
}

namespace tw::webserver {
struct Site;
}

namespace tw::webserver {

// The spooler calls behind the two routes, replaceable by tests, and the last discovery's devices.
// A discovery takes seconds and makes the spooler's network back ends broadcast: its answer is
// kept for a minute, and callers that ask meanwhile wait for the one running.
struct PrinterSetup {
  static constexpr std::chrono::seconds kDiscoveryLimit{10};
  static constexpr std::chrono::seconds kKeep{60};

  std::function<Result<std::vector<printer::FoundDevice>>(std::chrono::seconds)> discover = printer::DiscoverDevices;
  std::function<Result<std::vector<printer::QueueDevice>>()> readQueues = printer::ReadQueueDevices;
  std::function<printer::AddResult(const std::string&, const std::string&, const std::string&)> add =
      printer::AddRawQueue;

  // Held while a discovery runs.
  std::mutex discovering;
  // Guards the fields below.
  std::mutex mu;
  std::optional<std::vector<printer::FoundDevice>> found;
  std::chrono::steady_clock::time_point foundAt;
  std::uint64_t discoveriesDone = 0;
};

// The devices as the "/devices" route lists them: label printers first, each with a queue that
// already sends to it (null when none): `preferred` (the configured printer) when it is one of
// them, else the spooler's first.
std::string DeviceListJSON(const std::vector<printer::FoundDevice>& devices,
                           const std::vector<printer::QueueDevice>& queues, std::string_view preferred);

// The home page's first-run values: PrinterMissing (the spooler answers and has no queue of the
// configured name) and PrinterLanguage ("zpl" for a queue known to speak it, else "epl2").
void AddFirstRunParams(Site& site, templates::Value::Map& params);

// When the spooler answers and has no printer of the configured name, says so in the log and on
// standard output, with the page (`url`) where one is added. Asks the spooler for its queues
// only, never for a discovery.
void SayWhenPrinterMissing(const configuration::Config& config, const std::string& url);

}  // namespace tw::webserver
