#pragma once
// The back-end interface behind package printer: one spooler per platform (winspool on Windows,
// CUPS elsewhere), or a recording one that tests install.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tw::printer {

// The spooler's own number for a job it took: the CUPS job id, or the id StartDocPrinter returns.
using JobId = std::int64_t;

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
};

// The spooler every Printer and ReadNames use: the platform's own unless a test installed another.
std::shared_ptr<Spooler> CurrentSpooler();

// Replaces the spooler (nullptr restores the platform's) and returns the previous one.
// Tests only: production code never calls it.
std::shared_ptr<Spooler> InstallSpooler(std::shared_ptr<Spooler> spooler);

// The platform's spooler (spooler_winspool.cpp or spooler_cups.cpp).
std::shared_ptr<Spooler> PlatformSpooler();

}  // namespace tw::printer
