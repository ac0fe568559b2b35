#pragma once
// Watching the running service from outside: its log and whether it still answers.

#include <chrono>
#include <string>

#include "support/service_process.h"

namespace tw::test {

// Waits until the service's log holds `text` after byte `from`; returns the offset just past
// it, or std::string::npos on time-out.
std::size_t WaitForLogLine(const ServiceProcess& service, const std::string& text, std::chrono::seconds limit,
                           std::size_t from = 0);

// True when GET /info answers 200 within `limit`.
bool AnswersInfo(int port, std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// A config.json for the service on 127.0.0.1:port printing to `printer`, with `extra` (JSON
// members, each preceded by a comma) appended.
std::string ServiceConfig(int port, const std::string& printer, const std::string& extra = "");

}  // namespace tw::test
