// Only where documents are rendered here; on Windows the printer driver renders them.
#ifndef _WIN32

#include "ghostscript/render.h"

#include <fmt/format.h>

#include "ghostscript/ghostscript.h"
#include "ghostscript/pbm_reader.h"
#include "ghostscript/process.h"
#include "util/log.h"
#include "zpl/image.h"

namespace tw::ghostscript {
namespace {

void LogFailure(const std::string& why, const std::string& output) {
  log::Printf("Error printing regular (non-raw) document: {}", why);
  log::Println{output};
}

}  // namespace

std::vector<std::string> buildRenderArgs(std::string_view fileName, int dpi) {
  return {
      ProgramPath(),
      "-dSAFER",
      "-dBATCH",
      "-dNOPAUSE",
      "-q",
      // Ghostscript writes its messages to standard output, which carries the pages here.
      "-sstdout=%stderr",
      // A damaged page must fail the document rather than print half a label.
      "-dPDFSTOPONERROR",
      "-sDEVICE=pbmraw",
      fmt::format("-r{}", dpi),
      "-sOutputFile=-",
      std::string(fileName),
  };
}

std::string PageLabel(zpl::Bitmap page, int dpi) {
  zpl::ImageLabel label = zpl::NewImageLabel(std::move(page), 4, 6, dpi);
  // The image-label fit stretches to its own fixed size, which would resample a page that is
  // already exactly the label.
  if (label.Image->Width() != label.Width || label.Image->Height() != label.Height) zpl::FitImage(label);
  zpl::CenterImage(label);
  return zpl::ZPL(label);
}

Result<std::int64_t> RenderLabels(std::string_view fileName, const LabelSink& onLabel, const DocumentRun& run,
                                  int dpi) {
  std::vector<std::string> args = buildRenderArgs(fileName, dpi);
  logArgs(args);

  // Pages are labelled and handed on as they arrive, so memory holds one page whatever the count.
  std::optional<Error> streamError;
  bool overLimit = false;  // ends the run at once: a program past a limit may not write again
  std::int64_t pages = 0, bytes = 0;
  PbmReader reader([&](zpl::Bitmap page) {
    if (streamError) return;
    if (++pages > run.limits.pages) {
      streamError = Error(fmt::format("page limit of {} pages reached", run.limits.pages));
      overLimit = true;
      return;
    }
    std::string label = PageLabel(std::move(page), dpi);
    bytes += static_cast<std::int64_t>(label.size());
    if (bytes > run.limits.bytes) {
      streamError = Error(fmt::format("job size limit of {} bytes reached", run.limits.bytes));
      overLimit = true;
      return;
    }
    if (auto added = onLabel(label); !added) streamError = added.error();
  });
  RunControl control;
  control.deadline = std::chrono::steady_clock::now() + run.limits.time;
  control.abandoned = [&] { return overLimit || (run.abandoned && run.abandoned()); };
  if (!run.tempDir.empty()) {
    // Ghostscript lets a document work on files in its temporary folder even under -dSAFER: a
    // folder of the run's own holds nothing but the document.
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) control.environment.emplace_back(name, run.tempDir.string());
  }
  auto ran = Run(
      args,
      [&](std::string_view chunk) {
        if (auto r = reader.Feed(chunk); !r && !streamError) streamError = r.error();
        return !streamError;
      },
      control);
  if (!ran) {
    LogFailure(ran.error().what(), "");
    return std::unexpected(ran.error());
  }
  if (!ran->stopped.empty() && !overLimit) {
    std::string why = StoppedReason(ran->stopped, run.limits);
    LogFailure(why, ran->errors);
    return Fail(why);
  }
  if (!streamError) {
    if (auto r = reader.Finish(); !r) streamError = r.error();
  }
  // What we failed to read explains a broken pipe better than the pipe does.
  if (streamError) {
    LogFailure(streamError->what(), ran->errors);
    return std::unexpected(*streamError);
  }
  if (!ran->failure.empty()) {
    LogFailure(ran->failure, ran->errors);
    return Fail(ran->failure);
  }
  // Some broken documents leave Ghostscript content and silent: a document that prints nothing
  // has failed.
  if (pages == 0) {
    LogFailure("no page rendered", ran->errors);
    return Fail("no page rendered");
  }
  return pages;
}

}  // namespace tw::ghostscript

#endif  // !_WIN32
