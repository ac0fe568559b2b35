#include "webserver/device_tracking.h"

#include "device/spooler_device.h"
#include "twprint/twprint.h"
#include "util/text.h"

namespace tw::webserver {
namespace {

constexpr auto kLookUpEvery = std::chrono::minutes(1);

bool LooksLikeZpl(std::string_view bytes) {
  return bytes.find("^XA") != std::string_view::npos || bytes.find("^xa") != std::string_view::npos;
}

// Whether the spooler is printing on `queue` now: a printer busy with a job may refuse a second
// connection, and that is no problem of the printer's.
bool SpoolerPrinting(const std::string& queue) {
  auto printers = twprint::GetPrinterStatus();
  if (!printers) return false;
  for (const auto& p : *printers) {
    if (util::EqualFold(p.name, queue)) return p.state == "printing";
  }
  return false;
}

device::Watcher::Options WatcherOptions() {
  device::Watcher::Options options;
  options.spoolerPrinting = SpoolerPrinting;
  return options;
}

}  // namespace

DeviceTracking::DeviceTracking(const configuration::Config& config) : config_(config), watcher_(WatcherOptions()) {}

void DeviceTracking::Printed(const std::string& queue, std::string_view bytes) {
  if (!LooksLikeZpl(bytes)) return;
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = zplSent_.insert(util::AsciiLower(queue)).second;
    // A printer that now speaks ZPL is looked up again at once.
    if (first) lookedUp_.erase(util::AsciiLower(queue));
  }
  if (first) Refresh(queue);
}

void DeviceTracking::Refresh(const std::string& queue) {
  const std::string key = util::AsciiLower(queue);
  const auto now = std::chrono::steady_clock::now();
  bool zpl = false;
  {
    std::lock_guard lock(mu_);
    auto it = lookedUp_.find(key);
    if (it != lookedUp_.end() && now - it->second < kLookUpEvery) return;
    lookedUp_[key] = now;
    zpl = zplSent_.contains(key);
  }
  const device::PrinterAddresses configured = config_.PrinterAddresses.value_or(device::PrinterAddresses{});
  if (auto address = device::AddressForQueue(queue, zpl, configured)) {
    watcher_.Track(queue, *address);
  } else {
    watcher_.Forget(queue);
  }
}

std::optional<device::DeviceStatus> DeviceTracking::Status(const std::string& queue, std::chrono::milliseconds wait) {
  return watcher_.Status(queue, wait);
}

void DeviceTracking::WatchUntil(const std::string& queue, std::chrono::steady_clock::time_point until) {
  watcher_.WatchUntil(queue, until);
}

bool DeviceTracking::Watched(const std::string& queue) { return watcher_.Status(queue, std::chrono::milliseconds(0)).has_value(); }

}  // namespace tw::webserver
