#pragma once
// Which of the station's printers the service asks for their own status, and their answers. A
// printer is asked only once it is known to speak ZPL (its spooler description says so, it was
// sent a ZPL label, or config.json names its address), and only on a raw TCP connection.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "configuration/config.h"
#include "device/rules.h"
#include "device/watcher.h"

namespace tw::webserver {

class DeviceTracking {
 public:
  explicit DeviceTracking(const configuration::Config& config);

  // Notes that `queue` was sent `bytes`; a ZPL label makes the printer one that may be asked.
  void Printed(const std::string& queue, std::string_view bytes);
  // Decides whether `queue` is asked, and where, from the configuration and the spooler (asked
  // at most once a minute per queue: the spooler's answer may take a few seconds).
  void Refresh(const std::string& queue);
  // The printer's own status, nothing while it is not watched (see device::Watcher::Status).
  std::optional<device::DeviceStatus> Status(const std::string& queue, std::chrono::milliseconds wait);
  // Asks every few seconds until `until`: while a job to it is unfinished or someone looks.
  void WatchUntil(const std::string& queue, std::chrono::steady_clock::time_point until);
  // Whether the confirmation of a finished job of `queue` should come from the printer.
  bool Watched(const std::string& queue);

 private:
  const configuration::Config& config_;
  std::mutex mu_;
  std::set<std::string> zplSent_;  // lower-case queue names
  std::map<std::string, std::chrono::steady_clock::time_point> lookedUp_;
  // Last: its worker threads stop first, while the rest is still there.
  device::Watcher watcher_;
};

}  // namespace tw::webserver
