#pragma once
// The broken-down local and UTC times, on every platform.

#include <cstdint>
#include <ctime>

namespace tw::util {

std::tm LocalTime(std::time_t when);
std::tm UtcTime(std::time_t when);

// Seconds since the Unix epoch, now.
std::int64_t UnixNow();

}  // namespace tw::util
