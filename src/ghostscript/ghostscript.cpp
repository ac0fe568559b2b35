#include "ghostscript/ghostscript.h"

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
void Print(std::string_view printerName, std::string_view fileName, const RawPrint&) {
  std::vector<std::string> args = buildPrintArgs(printerName, fileName);
  logArgs(args);

  auto run = Run(args);
  if (!run) {
    log::Printf("Error printing regular (non-raw) document: {}", run.error());
    log::Println("");
    return;
  }
  if (!run->failure.empty()) {
    log::Printf("Error printing regular (non-raw) document: {}", run->failure);
    log::Println(run->output);
  }
}
#else
void Print(std::string_view, std::string_view fileName, const RawPrint& printRaw) {
  if (auto job = RenderLabels(fileName)) printRaw(*job);
}
#endif

}  // namespace tw::ghostscript
