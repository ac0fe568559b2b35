#pragma once
// Waiting for a print job at the private cupsd's capture listener, which writes each
// connection's bytes to "conn-NNNNN.bin" once the connection has closed. A connection that
// carried only printer status queries (the service asking how the printer is) is no job: the
// listener keeps it as "status-NNNNN.bin", which nothing here counts as a print.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

// True once a capture file in `captureDir` holds exactly `bytes`.
bool ArrivedAtCapture(const std::string& captureDir, const std::string& bytes,
                      std::chrono::seconds limit = std::chrono::seconds(40));

// How many capture files in `captureDir` hold exactly `bytes` now: a label printed twice counts 2.
int CountAtCapture(const std::string& captureDir, const std::string& bytes);

// How many status-only connections the capture listener has seen in `captureDir`.
int StatusConnectionsAtCapture(const std::string& captureDir);

// Runs a CUPS administration command (lpadmin, cupsdisable, ...) against the private cupsd named
// by CUPS_SERVER; true when it exited 0. Arguments are quoted for the shell.
bool CupsAdmin(const std::vector<std::string>& argv);

// The device URI of a queue of the private cupsd ("socket://127.0.0.1:PORT"), or "".
std::string QueueDevice(const std::string& queue);

// Whether a connection's bytes are nothing but printer status queries (~HQES, ~HS): the service
// asking a socket printer how it is, which is no print job.
bool OnlyStatusQueries(std::string_view bytes);

}  // namespace tw::test
