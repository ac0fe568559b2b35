#pragma once
// Ending the process from any thread.

namespace tw::util {

// Flushes standard output and standard error and ends the process with `status` at once,
// without running static destructors while other threads are still serving.
[[noreturn]] void Exit(int status);

}  // namespace tw::util
