#include "webserver/printer_health.h"

#include <algorithm>

#include "util/text.h"

namespace tw::webserver {
namespace {

bool HasReason(const twprint::PrinterStatus& p, std::string_view prefix) {
  return std::any_of(p.reasons.begin(), p.reasons.end(), [&](const std::string& r) { return r.starts_with(prefix); });
}

// The spooler's signs that the printer's connection does not answer: CUPS keeps connecting to the
// device (or says the printer "may not exist or is unavailable"), winspool reports it offline.
bool Unreachable(const twprint::PrinterStatus& p) {
  if (HasReason(p, "connecting-to-device") || HasReason(p, "offline") || HasReason(p, "timed-out")) return true;
  return SaysUnreachable(p.message);
}

}  // namespace

bool SaysUnreachable(std::string_view spoolerText) {
  const std::string text = util::AsciiLower(spoolerText);
  return text.find("unavailable") != std::string::npos || text.find("not responding") != std::string::npos ||
         text.find("unable to connect") != std::string::npos;
}

PrinterHealth DescribePrinter(const twprint::PrinterStatus& spooler,
                              const std::optional<device::DeviceStatus>& device) {
  PrinterHealth h;
  h.state = spooler.state;
  h.spoolerMessage = spooler.message;
  if (device && !device->errors.empty()) {
    h.state = "error";
    h.message = device->message;
    h.problem = device->errors.front();
  } else if (Unreachable(spooler)) {
    h.state = "unreachable";
    h.message = std::string(kUnreachableMessage);
    h.problem = "printer-unreachable";
  } else if (spooler.state == "stopped") {
    h.message = "The printer is paused.";
    h.problem = "printer-stopped";
  } else if (!spooler.accepting) {
    h.message = "The printer refuses new labels.";
    h.problem = "printer-rejecting";
  } else if (device) {
    h.message = device->message;
  } else {
    h.message = spooler.state == "printing" ? "Printing." : "Ready.";
  }
  return h;
}

}  // namespace tw::webserver
