#pragma once
// Finding printers the spooler can reach but has no queue for yet, and telling label printers from
// the rest. A discovery is asked for by a person or a caller, never started by the service itself:
// the spooler's network back ends broadcast on the local network while they look.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tw::printer {

// One device as the spooler reports it.
struct FoundDevice {
  std::string uri;          // e.g. usb://Zebra%20Technologies/ZTC%20ZD421?serial=1, socket://10.0.0.5:9100
  std::string makeModel;    // "Zebra Technologies ZTC ZD421-203dpi ZPL"; "" when unknown
  std::string info;         // the spooler's human-readable description
  std::string deviceClass;  // CUPS' device-class: direct, network, serial, file; "" when unknown
  std::string deviceId;     // the IEEE 1284 device id ("MFG:...;CMD:ZPL;"), "" when unknown
};

// "usb", "network" or "other", from the URI's scheme (and the device class when the scheme says
// nothing).
std::string_view DeviceKind(const FoundDevice& device);

// Whether the device is taken for a label printer speaking ZPL: its 1284 command set lists ZPL, or
// its make and model names a maker or model family known to ship ZPL (Zebra, and the ZPL
// emulations of Honeywell/Intermec, SATO, TSC, Godex, Citizen, Printronix), or says "ZPL" itself.
bool IsLabelPrinter(const FoundDevice& device);

// A queue name made from a make and model: letters, digits and "_" only, at most 40 characters,
// never empty ("label_printer" when nothing is left), with "_2", "_3"... added until it is none of
// `taken` (compared without regard to case, as the spooler does).
std::string QueueNameFor(std::string_view makeModel, const std::vector<std::string>& taken);

// Whether `name` may name a new queue: 1 to 127 printable characters, none of them a blank, "/",
// "#" or "\".
bool ValidQueueName(std::string_view name);

// The devices the spooler finds within `limit`. On Linux and macOS this is CUPS' device discovery
// (each of its back ends asked at once; what they found by the limit is the answer); on Windows the
// installed printers' ports.
Result<std::vector<FoundDevice>> DiscoverDevices(std::chrono::seconds limit);

// Each existing queue with the device it sends to.
struct QueueDevice {
  std::string name;
  std::string uri;
  std::string info;       // the queue's description; a queue this service adds keeps the make and model here
  std::string makeModel;  // the driver's make and model ("Local Raw Printer" for a RAW queue)
};

// Whether the queue sends to a printer known to speak ZPL, by the rule of IsLabelPrinter applied
// to its device URI, description and make and model.
bool SpeaksZpl(const QueueDevice& queue);
Result<std::vector<QueueDevice>> ReadQueueDevices();

}  // namespace tw::printer
