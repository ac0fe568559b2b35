#pragma once
// The heartbeat: a periodic report of this station to a central server, whose answer may carry
// labels to print.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/config.h"
#include "twprint/twprint.h"

namespace tw::heartbeat {

// Lists the workstation's printers for the report; nullopt when the spooler can't be asked.
// Replaceable (tests install their own); by default twprint's GetAvailablePrinterNames.
extern std::function<std::optional<std::vector<std::string>>()> getPrinters;

// Told of every job an answer's labels became: the printer, the spooler's id, and the bytes when
// they went to the spooler as they came (nullopt for a document, which is rendered first).
using PrintedJob = std::function<void(const std::string& printer, twprint::JobId job,
                                      std::optional<std::string_view> bytes)>;

// Beats every `interval` seconds, the first at once, printing each answer's labels before the
// pause. Never returns unless the interval is 0.
void Start(std::int32_t interval, const configuration::Config& config, PrintedJob printed = {});

// Posts one report to the configuration's heart_beat_url and returns the answer's body, whatever
// its status; "" when the exchange failed. An address that can't be parsed ends the process
// with exit status 1.
std::string Send(const configuration::Config& config);

// The last report, with Online set to "0", sent before the process stops.
void SendShutdown(configuration::Config& config);

// Prints the labels of one answer on the configured printer: PDF and PostScript as documents,
// everything else raw.
void processHeartbeatResp(std::string_view body, const configuration::Config& config,
                          const PrintedJob& printed = {});

// The report, compact JSON: {"printer":{...}} with its members in a fixed order.
std::string buildHeartbeatBody(const configuration::Config& config,
                               const std::optional<std::vector<std::string>>& printers,
                               const std::optional<std::vector<std::string>>& ips);

}  // namespace tw::heartbeat
