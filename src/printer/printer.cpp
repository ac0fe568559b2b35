#include "printer/printer.h"

#include <utility>

namespace tw::printer {
namespace {

std::unexpected<Error> Closed() { return Fail("printer is closed"); }

}  // namespace

SpoolerPrinter& SpoolerPrinter::operator=(SpoolerPrinter&& other) noexcept {
  if (this != &other) {
    if (h) (void)h->Close();
    h = std::move(other.h);
  }
  return *this;
}

SpoolerPrinter::~SpoolerPrinter() {
  if (h) (void)h->Close();
}

Result<JobId> SpoolerPrinter::StartDocument(std::string_view name, std::string_view datatype) {
  if (!h) return Closed();
  return h->StartDocument(name, datatype);
}

Result<void> SpoolerPrinter::StartPage() {
  if (!h) return Closed();
  return h->StartPage();
}

Result<size_t> SpoolerPrinter::Write(std::string_view bytes) {
  if (!h) return Closed();
  return h->Write(bytes);
}

Result<void> SpoolerPrinter::EndPage() {
  if (!h) return Closed();
  return h->EndPage();
}

Result<void> SpoolerPrinter::EndDocument() {
  if (!h) return Closed();
  return h->EndDocument();
}

Result<void> SpoolerPrinter::CancelDocument() {
  if (!h) return Closed();
  return h->CancelDocument();
}

Result<void> SpoolerPrinter::Close() {
  if (!h) return Closed();
  auto handle = std::move(h);
  return handle->Close();
}

Result<SpoolerPrinter> Open(std::string_view name) {
  auto handle = CurrentSpooler()->Open(name);
  if (!handle) return std::unexpected(handle.error());
  return SpoolerPrinter(std::move(*handle));
}

Result<std::vector<std::string>> ReadNames() { return CurrentSpooler()->ReadNames(); }

Result<JobStatus> ReadJob(std::string_view printer, JobId id) { return CurrentSpooler()->ReadJob(printer, id); }

Result<std::vector<PrinterStatus>> ReadPrinters() { return CurrentSpooler()->ReadPrinters(); }

Result<void> CancelJob(std::string_view printer, JobId id) { return CurrentSpooler()->CancelJob(printer, id); }

bool DeletesPrintedJobs() { return CurrentSpooler()->DeletesPrintedJobs(); }

}  // namespace tw::printer
