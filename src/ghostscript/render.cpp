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

Result<std::string> RenderLabels(std::string_view fileName, int dpi) {
  std::vector<std::string> args = buildRenderArgs(fileName, dpi);
  logArgs(args);

  std::string job;
  PbmReader reader([&](zpl::Bitmap page) { job += PageLabel(std::move(page), dpi); });
  std::optional<Error> streamError;
  auto run = Run(args, [&](std::string_view chunk) {
    if (auto r = reader.Feed(chunk); !r) {
      streamError = r.error();
      return false;
    }
    return true;
  });
  if (!run) {
    LogFailure(run.error().what(), "");
    return std::unexpected(run.error());
  }
  if (!streamError) {
    if (auto r = reader.Finish(); !r) streamError = r.error();
  }
  // What we failed to read explains a broken pipe better than the pipe does.
  if (streamError) {
    LogFailure(streamError->what(), run->errors);
    return std::unexpected(*streamError);
  }
  if (!run->failure.empty()) {
    LogFailure(run->failure, run->errors);
    return Fail(run->failure);
  }
  // Some broken documents leave Ghostscript content and silent: a document that prints nothing
  // has failed.
  if (reader.Pages() == 0) {
    LogFailure("no page rendered", run->errors);
    return Fail("no page rendered");
  }
  return job;
}

}  // namespace tw::ghostscript

#endif  // !_WIN32
