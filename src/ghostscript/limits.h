#pragma once
// What one document may cost: Ghostscript runs a program, and a program can loop for ever or
// produce pages without end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::ghostscript {

struct Limits {
  std::chrono::seconds time{120};             // wall-clock time of the whole run
  std::int64_t pages = 2000;                  // pages of one document
  std::int64_t bytes = std::int64_t{256} << 20;  // bytes of the print job the pages make
};

// The variable that lowers the limits for tests ("seconds=2,pages=5,bytes=100000", any of the
// three). Only test suites set it; a service started without it runs with the defaults.
inline constexpr std::string_view kTestLimitsVariable = "TW_TEST_GHOSTSCRIPT_LIMITS";

// The defaults with the named values of `text` over them; nullopt when `text` is not of that form.
std::optional<Limits> ParseLimits(std::string_view text);

// The limits every document runs under: the defaults, or what kTestLimitsVariable says.
Limits DocumentLimits();

// One run of Ghostscript on a document: its limits, the caller's way of saying it left, and the
// folder the run is given as its temporary folder (empty: the service's own).
struct DocumentRun {
  Limits limits = DocumentLimits();
  std::function<bool()> abandoned;
  std::filesystem::path tempDir;
};

// The log text for a run that hit a limit or lost its caller ("time limit of 120 s reached").
std::string StoppedReason(std::string_view stopped, const Limits& limits);

}  // namespace tw::ghostscript
