#pragma once
// Fuzzers feed thousands of bad inputs a second into code that logs each one: the lines go
// nowhere, so the fuzzer's own output stays readable and the speed is the code's.

#include <memory>
#include <string_view>

#include "util/log.h"

namespace tw::fuzz {

inline void QuietLog() {
  struct Discard : log::Writer {
    void Write(std::string_view) override {}
  };
  static const bool done = [] {
    log::SetOutput(std::make_unique<Discard>());
    return true;
  }();
  (void)done;
}

}  // namespace tw::fuzz
