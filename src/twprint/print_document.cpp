#include <fmt/format.h>

#include "ghostscript/ghostscript.h"
#include "twprint/temp_file.h"
#include "twprint/twprint.h"
#include "util/log.h"

namespace tw::twprint {

Result<std::optional<JobId>> Printer::Print(std::string_view data) {
  auto failed = [this](const Error& why) { return Fail(fmt::format("{}: {}", log::Quote(Name), why)); };
  // The file is removed when Ghostscript is done with it: documents carry customer addresses and
  // must not pile up in the temporary folder.
  auto file = TempFile::Create("twprint-");
  if (!file) {
    log::Println(file.error());
    return failed(file.error());
  }
  if (auto r = file->Write(data); !r) {
    log::Println(r.error());
    return failed(r.error());
  }
  if (auto r = file->Close(); !r) {
    log::Println(r.error());
    return failed(r.error());
  }
  // Where Ghostscript renders for us, the labels it gives are this target's raw job.
  // The spooler's reasons come back already naming the printer.
  bool spoolerFailed = false;
  auto printed = ghostscript::Print(Name, file->path().string(), [&](std::string_view job) -> Result<JobId> {
    auto id = PrintRaw(job);
    spoolerFailed = !id;
    return id;
  });
  if (!printed && !spoolerFailed) return failed(printed.error());
  return printed;
}

}  // namespace tw::twprint
