#include "twprint/twprint.h"

#include "printer/printer.h"
#include "util/log.h"

namespace tw::twprint {

void Printer::PrintRaw(std::string_view data) {
  if (data.empty()) {
    log::Println("Cannot send empty document to printer");
    return;
  }
  auto p = printer::Open(Name);
  if (!p) {
    log::Printf("Open printer, {} failed: {}", log::Quote(Name), p.error());
    return;
  }
  // Once the printer is open every step runs, whatever failed before it, so the handle is always
  // closed and the spooler is left with a finished (if refused) document.
  if (auto r = p->StartDocument("Tarnwell", "RAW"); !r) log::Printf("StartDocument failed: {}", r.error());
  if (auto r = p->StartPage(); !r) log::Printf("StartPage failed: {}", r.error());
  // A lost label must show in the log: the write and the end of the document are where a
  // spooler drops a job.
  if (auto n = p->Write(data); !n) {
    log::Printf("Write failed: {}", n.error());
  } else if (*n < data.size()) {
    log::Printf("Write failed: {} of {} bytes written", *n, data.size());
  }
  if (auto r = p->EndPage(); !r) log::Printf("EndPage failed: {}", r.error());
  if (auto r = p->EndDocument(); !r) log::Printf("EndDocument failed: {}", r.error());
  (void)p->Close();
}

std::optional<std::vector<std::string>> GetAvailablePrinterNames() {
  auto names = printer::ReadNames();
  if (!names) {
    log::Printf("ReadNames failed: {}", names.error());
    return std::nullopt;
  }
  return std::move(*names);
}

}  // namespace tw::twprint
