#pragma once
// Printing PDF and PostScript documents through the Ghostscript console program.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ghostscript/limits.h"
#include "util/error.h"

namespace tw::ghostscript {

// The folder of the Ghostscript program on Windows.
inline constexpr std::string_view gsDir = "C:\\Program Files\\gs\\gs9.20\\bin";

// The program started: gswin32c.exe in gsDir on Windows, gs from the PATH elsewhere, unless a
// test has put a stand-in in its place.
std::string ProgramPath();

// Replaces the program (empty restores the default) and returns the previous replacement.
// Tests only.
std::string SetProgramForTesting(std::string path);

// The program and its ten arguments that print fileName on printerName. Both are inserted as they
// are, each inside its own element.
std::vector<std::string> buildPrintArgs(std::string_view printerName, std::string_view fileName);

// Logs a command line as one entry: its elements separated by blanks, in square brackets.
void logArgs(const std::vector<std::string>& args);

// The one spooler job a document's labels become: opened at the first page, each label written
// as it is rendered, ended once the document is whole, or cancelled when the document fails after
// pages went out, so that nothing of it prints.
class LabelJob {
 public:
  virtual ~LabelJob() = default;
  virtual Result<void> Add(std::string_view label) = 0;
  // Ends the job; returns the spooler's id of it.
  virtual Result<std::int64_t> Finish() = 0;
  // Withdraws whatever was sent; nothing when no page went out.
  virtual void Cancel() = 0;
};

// Runs Ghostscript on the file for the printer under `run`'s limits and waits for it. On Windows
// the printer's own driver renders the document and makes a job we never learn the id of
// (nullopt); elsewhere every page becomes a ZPL label of `job` (see render.h), whose id is
// returned. Failures are logged and returned with Ghostscript's, the limit's or the spooler's
// reason.
Result<std::optional<std::int64_t>> Print(std::string_view printerName, std::string_view fileName, LabelJob& job,
                                          const DocumentRun& run = {});

}  // namespace tw::ghostscript
