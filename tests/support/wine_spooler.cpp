#ifdef _WIN32
#include "support/wine_spooler.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winspool.h>

#include <algorithm>

namespace tw::test {
namespace {

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* text) {
  if (!text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

class Handle {
 public:
  Handle(const std::wstring& name, DWORD access) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h_, &defaults)) h_ = nullptr;
  }
  ~Handle() {
    if (h_) ClosePrinter(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

bool LocalPortCall(const wchar_t* call, const std::string& port) {
  Handle monitor(L",XcvMonitor Local Port", SERVER_ACCESS_ADMINISTER);
  if (!monitor.get()) return false;
  std::wstring name = Wide(port);
  DWORD out = 0, status = 0;
  return XcvDataW(monitor.get(), call, reinterpret_cast<PBYTE>(name.data()),
                  static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)), nullptr, 0, &out, &status) &&
         status == ERROR_SUCCESS;
}

}  // namespace

SpoolerScratch::~SpoolerScratch() {
  for (const auto& p : printers_) {
    Handle printer(Wide(p), PRINTER_ALL_ACCESS);
    if (printer.get()) DeletePrinter(printer.get());
  }
  for (const auto& p : ports_) LocalPortCall(L"DeletePort", p);
  for (const auto& d : drivers_) DeletePrinterDriverW(nullptr, nullptr, Wide(d).data());
}

std::vector<std::pair<std::string, std::string>> SpoolerScratch::Printers() {
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  std::vector<std::pair<std::string, std::string>> out;
  if (needed == 0 || !EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count)) return out;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) out.emplace_back(Narrow(info[i].pPrinterName), Narrow(info[i].pPortName));
  return out;
}

bool SpoolerScratch::PrinterExists(const std::string& name) {
  auto all = Printers();
  return std::any_of(all.begin(), all.end(),
                     [&](const auto& p) { return _stricmp(p.first.c_str(), name.c_str()) == 0; });
}

std::string SpoolerScratch::SomeDriver() {
  DWORD needed = 0, count = 0;
  EnumPrinterDriversW(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !EnumPrinterDriversW(nullptr, nullptr, 1, buffer.data(), needed, &needed, &count) || count == 0) {
    return {};
  }
  return Narrow(reinterpret_cast<const DRIVER_INFO_1W*>(buffer.data())[0].pName);
}

bool SpoolerScratch::MakePort(const std::string& name) {
  if (!LocalPortCall(L"AddPort", name)) return false;
  ports_.push_back(name);
  return true;
}

bool SpoolerScratch::MakePrinter(const std::string& name, const std::string& port, const std::string& driver) {
  std::wstring wideName = Wide(name), widePort = Wide(port), wideDriver = Wide(driver);
  PRINTER_INFO_2W info{};
  info.pPrinterName = wideName.data();
  info.pPortName = widePort.data();
  info.pDriverName = wideDriver.data();
  info.pPrintProcessor = const_cast<LPWSTR>(L"winprint");
  info.pDatatype = const_cast<LPWSTR>(L"RAW");
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!printer) return false;
  ClosePrinter(printer);
  printers_.push_back(name);
  return true;
}

bool SpoolerScratch::MakeDriverLike(const std::string& name, const std::string& like) {
  // A printer that uses `like` gives its driver record; the new driver is the same files.
  for (const auto& [printer, port] : Printers()) {
    Handle handle(Wide(printer), 0);
    DWORD needed = 0;
    GetPrinterDriverW(handle.get(), nullptr, 3, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !GetPrinterDriverW(handle.get(), nullptr, 3, buffer.data(), needed, &needed)) continue;
    auto* info = reinterpret_cast<DRIVER_INFO_3W*>(buffer.data());
    if (Narrow(info->pName) != like) continue;
    std::wstring wideName = Wide(name);
    info->pName = wideName.data();
    if (!AddPrinterDriverExW(nullptr, 3, buffer.data(), APD_COPY_NEW_FILES)) return false;
    drivers_.push_back(name);
    return true;
  }
  return false;
}

}  // namespace tw::test

#endif  // _WIN32
