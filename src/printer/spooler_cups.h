#pragma once
// The CUPS spooler of Linux and macOS, for callers that need other timeouts than the platform's.
#ifndef _WIN32

#include <chrono>
#include <memory>

#include "printer/spooler.h"

namespace tw::printer {

// A scheduler that stops answering fails the print after these instead of blocking it.
struct CupsTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds io{30'000};  // for each wait on the scheduler
};

std::shared_ptr<Spooler> MakeCupsSpooler(CupsTimeouts timeouts);

}  // namespace tw::printer

#endif  // !_WIN32
