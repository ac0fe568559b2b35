#pragma once
// The print target: a named printer that raw labels and documents are sent to.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printer/spooler.h"
#include "util/error.h"

namespace tw::twprint {

using printer::JobId;
using printer::JobStatus;
using printer::PrinterStatus;

class Printer {
 public:
  Printer() = default;
  explicit Printer(std::string name) : Name(std::move(name)) {}

  std::string Name;

  void SetName(std::string name) { Name = std::move(name); }
  // Sends the bytes unchanged as one RAW document named "Tarnwell". Succeeds only when the spooler
  // took the whole document, with the id of its job. Failures are logged, and returned as the
  // printer's quoted name and the spooler's reason (the first step that failed).
  Result<JobId> PrintRaw(std::string_view data);
  // Prints a PDF or PostScript document through Ghostscript, failing as PrintRaw does or with
  // Ghostscript's reason. Where the printer's driver renders the document (Windows) the job is
  // Ghostscript's own and its id unknown: success then carries no id. Ghostscript runs under the
  // document limits, and is killed once `abandoned` says the one who asked is gone; a document
  // that fails after pages went out has its job cancelled.
  Result<std::optional<JobId>> Print(std::string_view data, std::function<bool()> abandoned = {});
};

// The names of the printers the spooler knows, or nullopt when it can't be asked.
std::optional<std::vector<std::string>> GetAvailablePrinterNames();

// A job PrintRaw or Print gave the id of, as the spooler sees it now.
Result<JobStatus> GetJobStatus(std::string_view printer, JobId id);
// Withdraws a job PrintRaw or Print gave the id of; fails with the spooler's reason.
Result<void> CancelJob(std::string_view printer, JobId id);
// Whether the spooler deletes printed jobs, so that a job gone after printing has printed.
bool SpoolerDeletesPrintedJobs();

// The labels (ZPL, one per page) a PDF or PostScript document prints as on a label printer, as
// the document path renders them; nothing is printed. Stops when `abandoned` says so.
Result<std::vector<std::string>> DocumentLabels(std::string_view data, std::function<bool()> abandoned = {});

// Every printer the spooler knows with its state, or why the spooler can't be asked.
Result<std::vector<PrinterStatus>> GetPrinterStatus();

}  // namespace tw::twprint
