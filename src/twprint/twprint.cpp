#include "twprint/twprint.h"

#include <fmt/format.h>

#include "printer/printer.h"
#include "util/log.h"

namespace tw::twprint {

Result<JobId> Printer::PrintRaw(std::string_view data) {
  // The caller shows the reason next to labels of other printers: it names the printer.
  auto failed = [this](const std::string& why) { return Fail(fmt::format("{}: {}", log::Quote(Name), why)); };
  if (data.empty()) {
    log::Println("Cannot send empty document to printer");
    return failed("empty document");
  }
  auto p = printer::Open(Name);
  if (!p) {
    log::Printf("Open printer, {} failed: {}", log::Quote(Name), p.error());
    return failed(p.error().what());
  }
  // Once the printer is open every step runs, whatever failed before it, so the handle is always
  // closed and the spooler is left with a finished (if refused) document. The first failure is
  // the one reported: later ones mostly follow from it.
  std::optional<std::string> firstFailure;
  auto note = [&](std::string why) {
    log::Println{why};
    if (!firstFailure) firstFailure = std::move(why);
  };
  auto job = p->StartDocument("Tarnwell", "RAW");
  if (!job) note(fmt::format("StartDocument failed: {}", job.error()));
  if (auto r = p->StartPage(); !r) note(fmt::format("StartPage failed: {}", r.error()));
  // A lost label must show in the log: the write and the end of the document are where a
  // spooler drops a job.
  if (auto n = p->Write(data); !n) {
    note(fmt::format("Write failed: {}", n.error()));
  } else if (*n < data.size()) {
    note(fmt::format("Write failed: {} of {} bytes written", *n, data.size()));
  }
  if (auto r = p->EndPage(); !r) note(fmt::format("EndPage failed: {}", r.error()));
  if (auto r = p->EndDocument(); !r) note(fmt::format("EndDocument failed: {}", r.error()));
  // The job is whole once its document ended; a handle that won't close changes nothing about it.
  (void)p->Close();
  if (firstFailure) return failed(*firstFailure);
  return *job;
}

std::optional<std::vector<std::string>> GetAvailablePrinterNames() {
  auto names = printer::ReadNames();
  if (!names) {
    log::Printf("ReadNames failed: {}", names.error());
    return std::nullopt;
  }
  return std::move(*names);
}

Result<JobStatus> GetJobStatus(std::string_view printer, JobId id) { return printer::ReadJob(printer, id); }

Result<void> CancelJob(std::string_view printer, JobId id) { return printer::CancelJob(printer, id); }

bool SpoolerDeletesPrintedJobs() { return printer::DeletesPrintedJobs(); }

Result<std::vector<PrinterStatus>> GetPrinterStatus() { return printer::ReadPrinters(); }

}  // namespace tw::twprint
