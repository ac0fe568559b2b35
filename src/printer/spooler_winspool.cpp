// The spooler on Windows: winspool.drv through the low-level calls of zapi.
#ifdef _WIN32

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "printer/spooler.h"
#include "printer/zapi.h"

namespace tw::printer {
namespace {

constexpr DWORD kEnumFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
constexpr DWORD kMaxRecords = 1024;
constexpr size_t kMaxNameUnits = 1024;

std::unexpected<Error> Failed(zapi::Errno code) { return std::unexpected(zapi::ToError(code)); }

class WinspoolHandle : public SpoolerHandle {
 public:
  explicit WinspoolHandle(HANDLE h) : h_(h) {}

  Result<JobId> StartDocument(std::string_view name, std::string_view datatype) override {
    std::wstring docName, type;
    if (!zapi::ToUtf16(name, docName) || !zapi::ToUtf16(datatype, type)) return Failed(zapi::kInvalidArgument);
    DOC_INFO_1W info{};
    info.pDocName = docName.data();
    info.pOutputFile = nullptr;  // the printer's own port, never a file
    info.pDatatype = type.data();
    DWORD job = 0;
    if (auto e = zapi::StartDocPrinter(h_, 1, &info, &job)) return Failed(e);
    job_ = job;
    return JobId{job};
  }

  Result<void> StartPage() override {
    if (auto e = zapi::StartPagePrinter(h_)) return Failed(e);
    return {};
  }

  Result<size_t> Write(std::string_view bytes) override {
    DWORD size = static_cast<DWORD>(std::min<size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    if (auto e = zapi::WritePrinter(h_, const_cast<char*>(bytes.data()), size, &written)) return Failed(e);
    return static_cast<size_t>(written);
  }

  Result<void> EndPage() override {
    if (auto e = zapi::EndPagePrinter(h_)) return Failed(e);
    return {};
  }

  Result<void> EndDocument() override {
    job_ = 0;
    if (auto e = zapi::EndDocPrinter(h_)) return Failed(e);
    return {};
  }

  // The job is cancelled before the document ends, so the spooler never hands it to the port.
  Result<void> CancelDocument() override {
    if (job_ == 0) return {};
    DWORD job = std::exchange(job_, 0);
    auto cancelled = zapi::SetJob(h_, job, JOB_CONTROL_CANCEL);
    (void)zapi::EndDocPrinter(h_);
    if (cancelled) return Failed(cancelled);
    return {};
  }

  Result<void> Close() override {
    if (auto e = zapi::ClosePrinter(h_)) return Failed(e);
    return {};
  }

 private:
  HANDLE h_;
  DWORD job_ = 0;
};

// The printer status bits that stop printing, with the IPP keyword CUPS would give for each.
struct StatusWord {
  DWORD bit;
  std::string_view word;
  bool stops;
};
constexpr StatusWord kPrinterStatus[] = {
    {PRINTER_STATUS_PAUSED, "paused", true},
    {PRINTER_STATUS_ERROR, "other-error", true},
    {PRINTER_STATUS_PENDING_DELETION, "deactivated", true},
    {PRINTER_STATUS_PAPER_JAM, "media-jam", true},
    {PRINTER_STATUS_PAPER_OUT, "media-empty", true},
    {PRINTER_STATUS_MANUAL_FEED, "media-needed", false},
    {PRINTER_STATUS_PAPER_PROBLEM, "media-jam", true},
    {PRINTER_STATUS_OFFLINE, "offline-report", true},
    {PRINTER_STATUS_OUTPUT_BIN_FULL, "output-area-full", true},
    {PRINTER_STATUS_NOT_AVAILABLE, "offline-report", true},
    {PRINTER_STATUS_TONER_LOW, "toner-low", false},
    {PRINTER_STATUS_NO_TONER, "toner-empty", true},
    {PRINTER_STATUS_USER_INTERVENTION, "other-error", true},
    {PRINTER_STATUS_OUT_OF_MEMORY, "other-error", true},
    {PRINTER_STATUS_DOOR_OPEN, "door-open", true},
};

PrinterStatus ToPrinterStatus(const PRINTER_INFO_2W& info, const std::string& defaultName) {
  PrinterStatus p;
  p.name = info.pPrinterName ? zapi::FromUtf16(info.pPrinterName, kMaxNameUnits) : std::string();
  p.isDefault = !p.name.empty() && p.name == defaultName;
  p.jobs = static_cast<int>(info.cJobs);
  bool stopped = false;
  for (const auto& s : kPrinterStatus) {
    if (!(info.Status & s.bit)) continue;
    stopped = stopped || s.stops;
    if (std::find(p.reasons.begin(), p.reasons.end(), s.word) == p.reasons.end()) p.reasons.emplace_back(s.word);
  }
  bool busy = (info.Status & (PRINTER_STATUS_PRINTING | PRINTER_STATUS_PROCESSING | PRINTER_STATUS_BUSY)) != 0;
  p.state = stopped ? "stopped" : busy ? "printing" : "idle";
  // A printer set to work offline keeps its jobs instead of printing them.
  p.accepting = !(info.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) && !(info.Status & PRINTER_STATUS_PENDING_DELETION);
  return p;
}

// SYSTEMTIME (UTC) to Unix seconds.
std::int64_t UnixSeconds(const SYSTEMTIME& t) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&t, &ft)) return 0;
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<std::int64_t>(u.QuadPart / 10'000'000ULL) - 11'644'473'600LL;
}

JobStatus ToJobStatus(const JOB_INFO_2W& info) {
  JobStatus j;
  DWORD s = info.Status;
  if (s & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) {
    j.state = "canceled";
  } else if (s & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) {
    j.state = "completed";
  } else if (s & JOB_STATUS_ERROR) {
    j.state = "aborted";
  } else if (s & (JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT | JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION)) {
    j.state = "stopped";
  } else if (s & JOB_STATUS_PAUSED) {
    j.state = "held";
  } else if (s & (JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING)) {
    j.state = "processing";
  } else {
    j.state = "pending";
  }
  if (s & JOB_STATUS_PAPEROUT) j.reasons.emplace_back("media-empty");
  if (s & JOB_STATUS_OFFLINE) j.reasons.emplace_back("printer-stopped");
  if (s & JOB_STATUS_USER_INTERVENTION) j.reasons.emplace_back("job-hold-until-specified");
  if (s & JOB_STATUS_ERROR) j.reasons.emplace_back("aborted-by-system");
  if (std::int64_t created = UnixSeconds(info.Submitted); created > 0) j.created = created;
  if (info.pStatus) j.message = zapi::FromUtf16(info.pStatus, kMaxNameUnits);
  return j;
}

class WinspoolSpooler : public Spooler {
 public:
  Result<std::unique_ptr<SpoolerHandle>> Open(std::string_view name) override {
    std::wstring wide;
    if (!zapi::ToUtf16(name, wide)) return Failed(zapi::kInvalidArgument);
    HANDLE h = nullptr;
    if (auto e = zapi::OpenPrinter(wide.data(), &h, nullptr)) return Failed(e);
    return std::make_unique<WinspoolHandle>(h);
  }

  Result<std::vector<std::string>> ReadNames() override {
    // First ask with a one-byte buffer: it is enough when there are no printers, and otherwise
    // tells the size needed.
    std::vector<BYTE> buf(1);
    DWORD needed = 0, returned = 0;
    zapi::Errno e = zapi::EnumPrinters(kEnumFlags, nullptr, 5, buf.data(), 1, &needed, &returned);
    if (e == ERROR_INSUFFICIENT_BUFFER) {
      buf.assign(std::max<DWORD>(needed, 1), 0);
      e = zapi::EnumPrinters(kEnumFlags, nullptr, 5, buf.data(), needed, &needed, &returned);
    }
    if (e) return Failed(e);
    std::vector<std::string> names;
    const auto* records = reinterpret_cast<const PRINTER_INFO_5W*>(buf.data());
    DWORD count = std::min(returned, kMaxRecords);
    names.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      const wchar_t* name = records[i].pPrinterName;
      names.push_back(name ? zapi::FromUtf16(name, kMaxNameUnits) : std::string());
    }
    return names;
  }

  Result<JobStatus> ReadJob(std::string_view printer, JobId id) override {
    std::wstring wide;
    if (!zapi::ToUtf16(printer, wide)) return Failed(zapi::kInvalidArgument);
    HANDLE h = nullptr;
    if (auto e = zapi::OpenPrinter(wide.data(), &h, nullptr)) return Failed(e);
    std::vector<BYTE> buf(1);
    DWORD needed = 0;
    auto job = static_cast<DWORD>(id);
    zapi::Errno e = zapi::GetJob(h, job, 2, buf.data(), 1, &needed);
    if (e == ERROR_INSUFFICIENT_BUFFER) {
      buf.assign(std::max<DWORD>(needed, 1), 0);
      e = zapi::GetJob(h, job, 2, buf.data(), needed, &needed);
    }
    (void)zapi::ClosePrinter(h);
    // The spooler forgets a job once it has left the queue, by printing or by being deleted: what
    // it was seen doing last tells which (DeletesPrintedJobs). Spoolers that give no reason for
    // it are read the same way.
    if (e == ERROR_INVALID_PARAMETER || e == zapi::kInvalidArgument) return JobStatus{"gone", {}, {}, {}, {}};
    if (e) return Failed(e);
    return ToJobStatus(*reinterpret_cast<const JOB_INFO_2W*>(buf.data()));
  }

  bool DeletesPrintedJobs() const override { return true; }

  // JOB_CONTROL_DELETE rather than CANCEL: the job leaves the queue, whatever the driver does.
  Result<void> CancelJob(std::string_view printer, JobId id) override {
    std::wstring wide;
    if (!zapi::ToUtf16(printer, wide)) return Failed(zapi::kInvalidArgument);
    HANDLE h = nullptr;
    if (auto e = zapi::OpenPrinter(wide.data(), &h, nullptr)) return Failed(e);
    zapi::Errno e = zapi::SetJob(h, static_cast<DWORD>(id), JOB_CONTROL_DELETE);
    (void)zapi::ClosePrinter(h);
    if (e) return Failed(e);
    return {};
  }

  Result<std::vector<PrinterStatus>> ReadPrinters() override {
    std::vector<BYTE> buf(1);
    DWORD needed = 0, returned = 0;
    zapi::Errno e = zapi::EnumPrinters(kEnumFlags, nullptr, 2, buf.data(), 1, &needed, &returned);
    if (e == ERROR_INSUFFICIENT_BUFFER) {
      buf.assign(std::max<DWORD>(needed, 1), 0);
      e = zapi::EnumPrinters(kEnumFlags, nullptr, 2, buf.data(), needed, &needed, &returned);
    }
    if (e) return Failed(e);
    std::string defaultName;
    wchar_t name[kMaxNameUnits + 1] = {};
    DWORD size = kMaxNameUnits + 1;
    if (!zapi::GetDefaultPrinter(name, &size)) defaultName = zapi::FromUtf16(name, kMaxNameUnits);
    std::vector<PrinterStatus> printers;
    const auto* records = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    DWORD count = std::min(returned, kMaxRecords);
    for (DWORD i = 0; i < count; ++i) printers.push_back(ToPrinterStatus(records[i], defaultName));
    return printers;
  }
};

}  // namespace

std::shared_ptr<Spooler> PlatformSpooler() {
  static const std::shared_ptr<Spooler> spooler = std::make_shared<WinspoolSpooler>();
  return spooler;
}

}  // namespace tw::printer

#endif  // _WIN32
