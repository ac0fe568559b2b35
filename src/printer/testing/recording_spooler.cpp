#include "printer/testing/recording_spooler.h"

#include <algorithm>

namespace tw::printer {

// One open handle; it remembers its document by index into the spooler's list.
class RecordingSpooler::Handle : public SpoolerHandle {
 public:
  Handle(std::shared_ptr<RecordingSpooler> spooler, std::string printer)
      : spooler_(std::move(spooler)), printer_(std::move(printer)) {}

  Result<JobId> StartDocument(std::string_view name, std::string_view datatype) override {
    auto& s = *spooler_;
    if (auto e = s.Record("StartDocument " + std::string(name) + " " + std::string(datatype), "StartDocument")) {
      return std::unexpected(*e);
    }
    std::lock_guard lock(s.mu_);
    if (doc_) return Fail("a document is already started");
    JobId id = s.nextJob_++;
    s.documents_.push_back({printer_, std::string(name), std::string(datatype), {}, false, id});
    doc_ = s.documents_.size() - 1;
    return id;
  }

  Result<void> StartPage() override {
    auto& s = *spooler_;
    if (auto e = s.Record("StartPage", "StartPage")) return std::unexpected(*e);
    std::lock_guard lock(s.mu_);
    if (!doc_) return Fail("no document is started");
    if (inPage_) return Fail("a page is already started");
    inPage_ = true;
    return {};
  }

  Result<size_t> Write(std::string_view bytes) override {
    auto& s = *spooler_;
    if (auto e = s.Record("Write " + std::to_string(bytes.size()), "Write")) return std::unexpected(*e);
    std::lock_guard lock(s.mu_);
    if (!doc_) return Fail("no document is started");
    size_t n = s.writeLimit_ ? std::min(bytes.size(), *s.writeLimit_) : bytes.size();
    s.documents_[*doc_].data.append(bytes.substr(0, n));
    return n;
  }

  Result<void> EndPage() override {
    auto& s = *spooler_;
    if (auto e = s.Record("EndPage", "EndPage")) return std::unexpected(*e);
    std::lock_guard lock(s.mu_);
    if (!inPage_) return Fail("no page is started");
    inPage_ = false;
    return {};
  }

  Result<void> EndDocument() override {
    auto& s = *spooler_;
    if (auto e = s.Record("EndDocument", "EndDocument")) return std::unexpected(*e);
    std::lock_guard lock(s.mu_);
    if (!doc_) return Fail("no document is started");
    s.documents_[*doc_].ended = true;
    doc_.reset();
    inPage_ = false;
    return {};
  }

  Result<void> CancelDocument() override {
    auto& s = *spooler_;
    if (auto e = s.Record("CancelDocument", "CancelDocument")) return std::unexpected(*e);
    std::lock_guard lock(s.mu_);
    if (doc_) s.documents_[*doc_].cancelled = true;
    doc_.reset();
    inPage_ = false;
    return {};
  }

  Result<void> Close() override {
    auto& s = *spooler_;
    auto e = s.Record("Close", "Close");
    // The handle is gone whatever the spooler says, as with a real one.
    std::lock_guard lock(s.mu_);
    --s.openHandles_;
    if (e) return std::unexpected(*e);
    return {};
  }

 private:
  std::shared_ptr<RecordingSpooler> spooler_;
  std::string printer_;
  std::optional<size_t> doc_;
  bool inPage_ = false;
};

RecordingSpooler::RecordingSpooler(std::vector<std::string> printers) : printers_(std::move(printers)) {}

void RecordingSpooler::FailOn(const std::string& operation, Error error) {
  std::lock_guard lock(mu_);
  failures_[operation] = std::move(error);
}

void RecordingSpooler::LimitWrite(size_t max) {
  std::lock_guard lock(mu_);
  writeLimit_ = max;
}

void RecordingSpooler::SetPrinters(std::vector<std::string> printers) {
  std::lock_guard lock(mu_);
  printers_ = std::move(printers);
}

std::vector<std::string> RecordingSpooler::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<RecordingSpooler::Document> RecordingSpooler::Documents() const {
  std::lock_guard lock(mu_);
  return documents_;
}

int RecordingSpooler::OpenHandles() const {
  std::lock_guard lock(mu_);
  return openHandles_;
}

std::optional<Error> RecordingSpooler::Record(const std::string& call, const std::string& operation) {
  std::lock_guard lock(mu_);
  calls_.push_back(call);
  auto it = failures_.find(operation);
  if (it != failures_.end()) return it->second;
  return std::nullopt;
}

Result<std::unique_ptr<SpoolerHandle>> RecordingSpooler::Open(std::string_view name) {
  if (auto e = Record("Open " + std::string(name), "Open")) return std::unexpected(*e);
  std::lock_guard lock(mu_);
  if (std::find(printers_.begin(), printers_.end(), name) == printers_.end()) {
    return Fail(std::string(kUnknownPrinter));
  }
  ++openHandles_;
  return std::make_unique<Handle>(shared_from_this(), std::string(name));
}

Result<std::vector<std::string>> RecordingSpooler::ReadNames() {
  if (auto e = Record("ReadNames", "ReadNames")) return std::unexpected(*e);
  std::lock_guard lock(mu_);
  return printers_;
}

void RecordingSpooler::SetJobStatus(JobId id, JobStatus status) {
  std::lock_guard lock(mu_);
  jobStatus_[id] = std::move(status);
}

void RecordingSpooler::SetPrinterStatus(std::vector<PrinterStatus> printers) {
  std::lock_guard lock(mu_);
  printerStatus_ = std::move(printers);
}

Result<JobStatus> RecordingSpooler::ReadJob(std::string_view printer, JobId id) {
  if (auto e = Record("ReadJob " + std::string(printer) + " " + std::to_string(id), "ReadJob")) {
    return std::unexpected(*e);
  }
  std::lock_guard lock(mu_);
  if (auto it = jobStatus_.find(id); it != jobStatus_.end()) return it->second;
  for (const auto& d : documents_) {
    if (d.job == id && d.printer == printer) return JobStatus{"completed", {"job-completed-successfully"}, {}, {}, {}};
  }
  return Fail("The job does not exist.");
}

Result<std::vector<PrinterStatus>> RecordingSpooler::ReadPrinters() {
  if (auto e = Record("ReadPrinters", "ReadPrinters")) return std::unexpected(*e);
  std::lock_guard lock(mu_);
  if (printerStatus_) return *printerStatus_;
  std::vector<PrinterStatus> all;
  for (const auto& name : printers_) all.push_back(PrinterStatus{name, false, "idle", true, {}, 0, {}});
  return all;
}

Result<void> RecordingSpooler::CancelJob(std::string_view printer, JobId id) {
  if (auto e = Record("CancelJob " + std::string(printer) + " " + std::to_string(id), "CancelJob")) {
    return std::unexpected(*e);
  }
  std::lock_guard lock(mu_);
  for (const auto& d : documents_) {
    if (d.job == id && d.printer == printer) {
      jobStatus_[id] = JobStatus{"canceled", {"job-canceled-by-user"}, {}, {}, {}};
      return {};
    }
  }
  return Fail("The job does not exist.");
}

}  // namespace tw::printer
