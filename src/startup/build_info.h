#pragma once
// Version and build stamp fixed at build time.

#include <string_view>

namespace tw::startup {

#ifndef TW_VERSION
#define TW_VERSION "0.2.90"
#endif
#ifndef TW_BUILD_DATE
#define TW_BUILD_DATE "20240730.023050"
#endif

inline constexpr std::string_view Version = TW_VERSION;
inline constexpr std::string_view buildDate = TW_BUILD_DATE;

}  // namespace tw::startup
