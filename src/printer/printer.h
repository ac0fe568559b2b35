#pragma once
// Access to the system's print spooler: one open printer walked through document and page, and
// the list of printer names.
//
//   auto p = printer::Open("Zebra");            // fails for a printer the spooler doesn't know
//   p->StartDocument("Tarnwell", "RAW"); p->StartPage(); p->Write(bytes);
//   p->EndPage(); p->EndDocument(); p->Close();

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "printer/spooler.h"
#include "util/error.h"

namespace tw::printer {

// An open spooler handle. It keeps no document or page state: the spooler enforces the order of
// calls and reports a call out of order as its own error.
class SpoolerPrinter {
 public:
  explicit SpoolerPrinter(std::unique_ptr<SpoolerHandle> h) : h(std::move(h)) {}
  SpoolerPrinter(SpoolerPrinter&&) noexcept = default;
  SpoolerPrinter& operator=(SpoolerPrinter&&) noexcept;
  SpoolerPrinter(const SpoolerPrinter&) = delete;
  SpoolerPrinter& operator=(const SpoolerPrinter&) = delete;
  // A handle that was never closed is closed here, so no path leaks it.
  ~SpoolerPrinter();

  // Returns the spooler's id of the job the document becomes.
  Result<JobId> StartDocument(std::string_view name, std::string_view datatype);
  Result<void> StartPage();
  // One spooler write of the whole buffer; returns the count the spooler took (0 on failure).
  Result<size_t> Write(std::string_view bytes);
  Result<void> EndPage();
  Result<void> EndDocument();
  // Withdraws the started document: nothing of it prints.
  Result<void> CancelDocument();
  // Releases the handle. Later calls fail with "printer is closed".
  Result<void> Close();

 private:
  std::unique_ptr<SpoolerHandle> h;
};

// Opens the named printer with its own defaults.
Result<SpoolerPrinter> Open(std::string_view name);

// The printers this machine can print to, in the spooler's order; empty when there are none.
Result<std::vector<std::string>> ReadNames();

// A job the spooler took, as it stands now.
Result<JobStatus> ReadJob(std::string_view printer, JobId id);

// Every printer with its state, in the spooler's order.
Result<std::vector<PrinterStatus>> ReadPrinters();

// Withdraws a job the spooler took, so that what is left of it does not print.
Result<void> CancelJob(std::string_view printer, JobId id);

// Whether the spooler deletes printed jobs (see Spooler::DeletesPrintedJobs).
bool DeletesPrintedJobs();

}  // namespace tw::printer
