#pragma once
// A spooler that records every call instead of printing, for tests of anything that prints.
//
//   auto spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"Zebra"});
//   printer::ScopedSpooler use(spooler);        // every Open/ReadNames goes to it until scope end
//   ... code under test prints ...
//   EXPECT_EQ(spooler->Documents()[0].data, "^XA^XZ");
//
// Open accepts only the names listed; other names fail as an unknown printer does. Any operation
// can be made to fail with FailOn. Thread-safe: servers under test may print from many threads.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "printer/spooler.h"

namespace tw::printer {

class RecordingSpooler : public Spooler, public std::enable_shared_from_this<RecordingSpooler> {
 public:
  // The error Open returns for a name that is not listed.
  static constexpr std::string_view kUnknownPrinter = "The printer name is invalid.";

  // A document as the spooler received it.
  struct Document {
    std::string printer;
    std::string name;
    std::string datatype;
    std::string data;    // every byte written, in order
    bool ended = false;  // EndDocument succeeded
    JobId job = 0;       // what StartDocument returned: 1 for the first document, then counting up
    bool cancelled = false;  // CancelDocument withdrew it
  };

  explicit RecordingSpooler(std::vector<std::string> printers = {});

  // Operation names: "Open", "StartDocument", "StartPage", "Write", "EndPage", "EndDocument",
  // "CancelDocument", "Close", "ReadNames", "ReadJob", "ReadPrinters", "CancelJob". A failing operation returns
  // the error and changes no state.
  void FailOn(const std::string& operation, Error error);
  // Write takes at most this many bytes per call (a short write, not an error).
  void LimitWrite(size_t max);
  void SetPrinters(std::vector<std::string> printers);
  // What ReadJob answers for a job id (by default: a job of the list is "completed", others fail
  // as unknown), and what ReadPrinters answers (by default: every listed printer idle).
  void SetJobStatus(JobId id, JobStatus status);
  void SetPrinterStatus(std::vector<PrinterStatus> printers);

  // Every call in order, as "Open Zebra", "StartDocument Tarnwell RAW", "StartPage",
  // "Write 12", "EndPage", "EndDocument", "Close", "ReadNames".
  std::vector<std::string> Calls() const;
  std::vector<Document> Documents() const;
  // Handles opened and not yet closed.
  int OpenHandles() const;

  Result<std::unique_ptr<SpoolerHandle>> Open(std::string_view name) override;
  Result<std::vector<std::string>> ReadNames() override;
  Result<JobStatus> ReadJob(std::string_view printer, JobId id) override;
  Result<std::vector<PrinterStatus>> ReadPrinters() override;
  // Records "CancelJob PRINTER ID"; a job of the list becomes "canceled" for ReadJob, any other
  // id fails as unknown.
  Result<void> CancelJob(std::string_view printer, JobId id) override;

 private:
  class Handle;
  std::optional<Error> Record(const std::string& call, const std::string& operation);

  mutable std::mutex mu_;
  std::vector<std::string> printers_;
  std::map<std::string, Error> failures_;
  std::map<JobId, JobStatus> jobStatus_;
  std::optional<std::vector<PrinterStatus>> printerStatus_;
  std::optional<size_t> writeLimit_;
  std::vector<std::string> calls_;
  std::vector<Document> documents_;
  int openHandles_ = 0;
  JobId nextJob_ = 1;
};

// Installs a spooler for the life of the scope, then puts the previous one back.
class ScopedSpooler {
 public:
  explicit ScopedSpooler(std::shared_ptr<Spooler> spooler) : previous_(InstallSpooler(std::move(spooler))) {}
  ~ScopedSpooler() { InstallSpooler(std::move(previous_)); }
  ScopedSpooler(const ScopedSpooler&) = delete;
  ScopedSpooler& operator=(const ScopedSpooler&) = delete;

 private:
  std::shared_ptr<Spooler> previous_;
};

}  // namespace tw::printer
