#pragma once
// Waiting for a print job at the private cupsd's capture listener, which writes each
// connection's bytes to "conn-NNNNN.bin" once the connection has closed.

#include <chrono>
#include <string>

namespace tw::test {

// True once a capture file in `captureDir` holds exactly `bytes`.
bool ArrivedAtCapture(const std::string& captureDir, const std::string& bytes,
                      std::chrono::seconds limit = std::chrono::seconds(40));

}  // namespace tw::test
