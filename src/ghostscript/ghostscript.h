#pragma once
// Printing PDF and PostScript documents through the Ghostscript console program.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How rendered labels reach the printer: the print target's raw printing, which answers with the
// spooler's id of the job or why the spooler didn't take it.
using RawPrint = std::function<Result<std::int64_t>(std::string_view job)>;

// Runs Ghostscript on the file for the printer and waits for it. On Windows the printer's own
// driver renders the document and makes a job we never learn the id of (nullopt); elsewhere every
// page becomes a ZPL label and the labels go to `printRaw` as one job (see render.h), whose id is
// returned. Failures are logged and returned with Ghostscript's or the spooler's reason.
Result<std::optional<std::int64_t>> Print(std::string_view printerName, std::string_view fileName,
                                          const RawPrint& printRaw);

}  // namespace tw::ghostscript
