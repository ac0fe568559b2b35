#pragma once
// The broken-down local time, on every platform.

#include <ctime>

namespace tw::util {

std::tm LocalTime(std::time_t when);

}  // namespace tw::util
