#pragma once
// Printing PDF and PostScript documents through the Ghostscript console program.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// How rendered labels reach the printer: the print target's raw printing.
using RawPrint = std::function<void(std::string_view job)>;

// Runs Ghostscript on the file for the printer and waits for it. On Windows the printer's own
// driver renders the document; elsewhere every page becomes a ZPL label and the labels go to
// `printRaw` as one job (see render.h). Failures are logged.
void Print(std::string_view printerName, std::string_view fileName, const RawPrint& printRaw);

}  // namespace tw::ghostscript
