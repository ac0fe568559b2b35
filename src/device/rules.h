#pragma once
// Which printers the service may ask, where, and what a finished job reads once their answers
// are known. Pure functions: the watcher and the web routes hold the state.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "device/address.h"
#include "device/status.h"

namespace tw::device {

// The configuration's "printer_addresses": queue name -> "host:port".
using PrinterAddresses = std::map<std::string, std::string>;

// What the spooler tells about a queue.
struct SpoolerDevice {
  std::optional<Address> address;  // a raw TCP port the service can reach, else nothing
  std::string makeAndModel;        // make-and-model, driver name or IEEE 1284 device id
};

// The configured address of `queue` (names compare without letter case, as the spoolers do), or
// nothing when it is not configured or its value is not "host:port".
std::optional<Address> ConfiguredAddress(std::string_view queue, const PrinterAddresses& configured);

// Whether status queries (which are ZPL) may go to `queue`: it is named in the configuration, or
// the spooler's description says ZPL, or the service has sent it a ZPL label. A printer that only
// ever got EPL2 or DPL is never asked.
bool SpeaksZpl(std::string_view queue, std::string_view makeAndModel, bool zplLabelSent,
               const PrinterAddresses& configured);

// Where to ask `queue`: the configured address first (a USB printer that is also on the network),
// else the spooler's socket device; nothing when the printer may not be asked or has no address.
std::optional<Address> AddressToAsk(std::string_view queue, const SpoolerDevice& spooler, bool zplLabelSent,
                                    const PrinterAddresses& configured);

// What a job the spooler has completed reads on a watched printer.
struct Confirmation {
  enum class State {
    kPending,      // no answer since the spooler finished yet, or the printer is still printing
    kPrinted,      // the printer answered with no error, nothing in its buffer, no labels left
    kWaiting,      // the printer reports a problem; the label prints when it is fixed
    kUnconfirmed,  // nothing confirmed it within the time limit
  };
  State state = State::kPending;
  std::string message;  // the printer's sentence for kWaiting, the last thing seen for kUnconfirmed
};

// The state's name in job records: "printing" (pending), "printed", "waiting", "unconfirmed".
std::string_view ConfirmationName(Confirmation::State state);

constexpr std::chrono::minutes kConfirmLimit{2};

// The rule for one look at the printer. `latest` is its newest record (nothing when it was not
// asked), `since` the later of the spooler's completion and the last problem the printer
// reported: a job that waited out a problem gets the full time limit again to print.
Confirmation ConfirmJob(const std::optional<DeviceStatus>& latest, std::chrono::system_clock::time_point completed,
                        std::chrono::system_clock::time_point since, std::chrono::system_clock::time_point now);

// Follows one job from the spooler's completion to a final state (printed or unconfirmed),
// keeping the time of the last problem seen.
class JobConfirmation {
 public:
  explicit JobConfirmation(std::chrono::system_clock::time_point completed)
      : completed_(completed), since_(completed) {}
  Confirmation Next(const std::optional<DeviceStatus>& latest, std::chrono::system_clock::time_point now);
  bool Final() const;

 private:
  std::chrono::system_clock::time_point completed_;
  std::chrono::system_clock::time_point since_;
  Confirmation last_;
};

}  // namespace tw::device
