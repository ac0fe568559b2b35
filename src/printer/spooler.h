#pragma once
// The back-end interface behind package printer: one spooler per platform (winspool on Windows,
// CUPS elsewhere), or a recording one that tests install.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tw::printer {

// The spooler's own number for a job it took: the CUPS job id, or the id StartDocPrinter returns.
using JobId = std::int64_t;

// A job as the spooler sees it now.
struct JobStatus {
  // One of pending, held, processing, stopped, canceled, aborted, completed; or gone: the
  // spooler no longer holds the job and cannot say how it ended.
  std::string state;
  std::vector<std::string> reasons;       // the spooler's keywords, e.g. "job-printing"
  std::optional<std::int64_t> created;    // Unix seconds, when the spooler knows
  std::optional<std::int64_t> completed;  // Unix seconds, once ended and the spooler knows
  // The spooler's own words about the job's printer while the job was there (CUPS'
  // job-printer-state-message, winspool's job status text); "" when it has none.
  std::string message;
};

// A printer as the spooler sees it now.
struct PrinterStatus {
  std::string name;
  bool isDefault = false;
  std::string state = "idle";  // idle, printing or stopped
  bool accepting = true;
  std::vector<std::string> reasons;  // e.g. "paused", "media-empty"; empty when all is well
  int jobs = 0;                      // jobs waiting or printing
  // The spooler's own words about the printer's state (CUPS' printer-state-message, e.g. "The
  // printer may not exist or is unavailable at this time."), as it gives them; "" when it has none
  // (winspool keeps no such text for a printer).
  std::string message;
};

// One open printer handle. The spooler, not this object, enforces the order of calls; every
// operation makes one spooler call and returns its result unchanged.
class SpoolerHandle {
 public:
  virtual ~SpoolerHandle() = default;
  // Returns the id of the job the document becomes.
  virtual Result<JobId> StartDocument(std::string_view name, std::string_view datatype) = 0;
  virtual Result<void> StartPage() = 0;
  // Returns how many bytes the spooler took; a short count is not an error.
  virtual Result<size_t> Write(std::string_view bytes) = 0;
  virtual Result<void> EndPage() = 0;
  virtual Result<void> EndDocument() = 0;
  // Withdraws the document started on this handle, with whatever was written of it, so that none
  // of it prints. Nothing to do when no document is started.
  virtual Result<void> CancelDocument() = 0;
  // Releases the handle; called exactly once, last.
  virtual Result<void> Close() = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  virtual Result<std::unique_ptr<SpoolerHandle>> Open(std::string_view name) = 0;
  virtual Result<std::vector<std::string>> ReadNames() = 0;
  // The job `id` that was printed on `printer`.
  virtual Result<JobStatus> ReadJob(std::string_view printer, JobId id) {
    (void)printer, (void)id;
    return Fail("this spooler keeps no job records");
  }
  // Every printer with its state, in the spooler's order.
  virtual Result<std::vector<PrinterStatus>> ReadPrinters() { return Fail("this spooler reports no printer state"); }
  // Whether the spooler deletes a job once it printed (winspool): a job gone after it was seen
  // printing has printed.
  virtual bool DeletesPrintedJobs() const { return false; }
  // Withdraws job `id` of `printer` from the spooler, whatever of it is still to print. Fails
  // with the spooler's reason for a job it does not hold (any more) or will not cancel.
  virtual Result<void> CancelJob(std::string_view printer, JobId id) {
    (void)printer, (void)id;
    return Fail("this spooler cannot cancel jobs");
  }
};

// The spooler every Printer and ReadNames use: the platform's own unless a test installed another.
std::shared_ptr<Spooler> CurrentSpooler();

// Replaces the spooler (nullptr restores the platform's) and returns the previous one.
// Tests only: production code never calls it.
std::shared_ptr<Spooler> InstallSpooler(std::shared_ptr<Spooler> spooler);

// The platform's spooler (spooler_winspool.cpp or spooler_cups.cpp).
std::shared_ptr<Spooler> PlatformSpooler();

}  // namespace tw::printer
