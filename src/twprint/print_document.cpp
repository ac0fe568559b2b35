#include "ghostscript/ghostscript.h"
#include "twprint/temp_file.h"
#include "twprint/twprint.h"
#include "util/log.h"
#include "util/utf8_path.h"

namespace tw::twprint {

void Printer::Print(std::string_view data) {
  // The file is removed when Ghostscript is done with it: documents carry customer addresses and
  // must not pile up in the temporary folder.
  auto file = TempFile::Create("twprint-");
  if (!file) {
    log::Println(file.error());
    return;
  }
  if (auto r = file->Write(data); !r) {
    log::Println(r.error());
    return;
  }
  if (auto r = file->Close(); !r) {
    log::Println(r.error());
    return;
  }
  // Where Ghostscript renders for us, the labels it gives are this target's raw job.
  ghostscript::Print(Name, util::PathToUtf8(file->path()), [this](std::string_view job) { PrintRaw(job); });
}

}  // namespace tw::twprint
