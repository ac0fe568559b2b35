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
};

}  // namespace

std::shared_ptr<Spooler> PlatformSpooler() {
  static const std::shared_ptr<Spooler> spooler = std::make_shared<WinspoolSpooler>();
  return spooler;
}

}  // namespace tw::printer

#endif  // _WIN32
