#include "ghostscript/ghostscript.h"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "ghostscript/process.h"
#include "util/log.h"
#include "util/utf8_path.h"

#ifndef _WIN32
#include "ghostscript/render.h"
#endif

namespace tw::ghostscript {
namespace {

struct Replacement {
  std::mutex mu;
  std::string program;
};

Replacement& TheReplacement() {
  static Replacement r;
  return r;
}

std::string DefaultProgram() {
#ifdef _WIN32
  return util::PathToUtf8(util::PathFromUtf8(gsDir) / "gswin32c.exe");
#else
  return "gs";
#endif
}

}  // namespace

std::string ProgramPath() {
  Replacement& r = TheReplacement();
  std::lock_guard lock(r.mu);
  return r.program.empty() ? DefaultProgram() : r.program;
}

std::string SetProgramForTesting(std::string path) {
  Replacement& r = TheReplacement();
  std::lock_guard lock(r.mu);
  std::swap(r.program, path);
  return path;
}

std::vector<std::string> buildPrintArgs(std::string_view printerName, std::string_view fileName) {
  return {
      ProgramPath(),
      "-dPrinted",
      "-dNoCancel=true",
      "-sDEVICE=mswinpr2",
      "-dBATCH",
      "-dNOPAUSE",
      "-dSAFER",
      "-q",
      "-dNumCopies=1",
      "-sOutputFile=%printer%" + std::string(printerName),
      std::string(fileName),
  };
}

void logArgs(const std::vector<std::string>& args) {
  std::string shown = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) shown += ' ';
    shown += args[i];
  }
  shown += ']';
  log::Println{shown};
}

#ifdef _WIN32
Result<std::optional<std::int64_t>> Print(std::string_view printerName, std::string_view fileName, LabelJob&,
                                          const DocumentRun& run) {
  std::vector<std::string> args = buildPrintArgs(printerName, fileName);
  logArgs(args);

  RunControl control;
  control.deadline = std::chrono::steady_clock::now() + run.limits.time;
  control.abandoned = run.abandoned;
  if (!run.tempDir.empty()) {
    for (const char* name : {"TEMP", "TMP"}) control.environment.emplace_back(name, run.tempDir.string());
  }
  auto ran = Run(args, Streams::Together, control);
  if (!ran) {
    log::Printf("Error printing regular (non-raw) document: {}", ran.error());
    log::Println("");
    return std::unexpected(ran.error());
  }
  if (!ran->stopped.empty()) {
    std::string why = StoppedReason(ran->stopped, run.limits);
    log::Printf("Error printing regular (non-raw) document: {}", why);
    log::Println(ran->output);
    return Fail(why);
  }
  if (!ran->failure.empty()) {
    log::Printf("Error printing regular (non-raw) document: {}", ran->failure);
    log::Println(ran->output);
    return Fail(ran->failure);
  }
  return std::nullopt;
}
#else
Result<std::optional<std::int64_t>> Print(std::string_view, std::string_view fileName, LabelJob& job,
                                          const DocumentRun& run) {
  auto pages = RenderLabels(fileName, [&](std::string_view label) { return job.Add(label); }, run);
  if (!pages) {
    job.Cancel();
    return std::unexpected(pages.error());
  }
  auto id = job.Finish();
  if (!id) return std::unexpected(id.error());
  return *id;
}
#endif

}  // namespace tw::ghostscript
