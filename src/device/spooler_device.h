#pragma once
// Where the platform's spooler sends a queue's jobs, when that is a raw TCP port the service can
// ask too: CUPS's device URI "socket://HOST[:PORT]", or a Windows Standard TCP/IP port.

#include <optional>
#include <string>

#include "device/rules.h"

namespace tw::device {

// What the spooler knows of `queue`; `address` is empty when the queue prints anywhere but to a
// raw TCP port (USB, LPD, IPP, a file) or the spooler could not be asked. Bounded in time: a
// spooler that does not answer gives an empty record within a few seconds.
SpoolerDevice LookupSpoolerDevice(const std::string& queue);

}  // namespace tw::device

namespace tw::device {

// Where to ask `queue`, by the rules of AddressToAsk: the configuration first (the spooler is
// not asked then), else the spooler's socket device of a ZPL printer; nothing when not to ask.
std::optional<Address> AddressForQueue(const std::string& queue, bool zplLabelSent, const PrinterAddresses& configured);

}  // namespace tw::device
