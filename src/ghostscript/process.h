#pragma once
// Running a program and collecting what it writes: the one way this system starts a child.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tw::ghostscript {

// How a finished program ended and what it wrote.
struct RunOutput {
  int status = 0;       // exit status; -1 when it was ended by a signal
  std::string failure;  // empty when it exited with status 0, else "exit status N" or "signal: NAME"
  std::string output;   // standard output, with standard error in the order written unless kept apart
  std::string errors;   // standard error when kept apart
  std::string stopped;  // why the program was killed before it ended (RunControl), else empty
};

// What may end a program before it ends by itself, and what it runs with.
struct RunControl {
  // Past this moment the program is killed, and `stopped` says "time limit".
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Asked a few times a second; true kills the program, and `stopped` says "client gone".
  std::function<bool()> abandoned;
  // Variables set (or replaced) in the program's environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

// Whether standard error joins standard output (for logging what went wrong) or is kept apart
// (when standard output carries data, such as rendered pages).
enum class Streams { Together, Apart };

// Starts argv[0] directly (no command interpreter) with argv[1...] as its arguments and the null
// device as standard input, and waits for it to exit or for `control` to end it. A program name
// without a folder is looked up on the PATH. Fails only when the program cannot be started.
Result<RunOutput> Run(const std::vector<std::string>& argv, Streams streams = Streams::Together,
                      const RunControl& control = {});

#ifndef _WIN32
// Takes standard output as it arrives; returning false stops reading it (the pipe is closed, so
// the program gets a broken pipe on its next write).
using OutputSink = std::function<bool(std::string_view chunk)>;

// Run, with standard output handed to `onStdout` chunk by chunk as the program writes it, and
// standard error kept apart in RunOutput::errors.
Result<RunOutput> Run(const std::vector<std::string>& argv, const OutputSink& onStdout,
                      const RunControl& control = {});
#endif

// On Windows: the command line that hands argv to a program so that each element arrives as one
// argument, whatever blanks, quotes or backslashes it holds. Exposed for tests.
std::string QuoteCommandLine(const std::vector<std::string>& argv);

}  // namespace tw::ghostscript
