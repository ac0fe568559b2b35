#pragma once
// What a packer is told about a printer: the spooler's view and the printer's own, in words.

#include <optional>
#include <string>
#include <string_view>

#include "device/status.h"
#include "twprint/twprint.h"

namespace tw::webserver {

struct PrinterHealth {
  // idle, printing, stopped; "unreachable" when the spooler can't reach the printer, "error" when
  // the printer itself reports a problem.
  std::string state;
  // One plain sentence: what is wrong and what to do, or that all is well.
  std::string message;
  // The spooler's own words, for support ("" when it has none).
  std::string spoolerMessage;
  // The stable keyword of the problem ("printer-stopped", "printer-rejecting",
  // "printer-unreachable", or the printer's own such as "media-out"); "" when there is none.
  std::string problem;
};

// The sentence a packer is given for a printer the spooler can't reach.
inline constexpr std::string_view kUnreachableMessage =
    "The printer is not answering: is it switched on and connected?";

// Whether the spooler's own words about a printer say that its connection does not answer.
bool SaysUnreachable(std::string_view spoolerText);

PrinterHealth DescribePrinter(const twprint::PrinterStatus& spooler, const std::optional<device::DeviceStatus>& device);

}  // namespace tw::webserver
