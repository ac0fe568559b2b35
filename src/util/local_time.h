#pragma once
// The broken-down local and UTC times, on every platform.

#include <ctime>

namespace tw::util {

std::tm LocalTime(std::time_t when);
std::tm UtcTime(std::time_t when);

}  // namespace tw::util
