#ifdef _WIN32

#include "printer/zapi.h"

#include <mutex>

#include "util/windows_error.h"

namespace tw::printer::zapi {
namespace {

// winspool.drv, bound on first use for the life of the process.
struct Winspool {
  HMODULE lib = nullptr;
  BOOL(WINAPI* openPrinter)(LPWSTR, LPHANDLE, LPPRINTER_DEFAULTSW) = nullptr;
  DWORD(WINAPI* startDocPrinter)(HANDLE, DWORD, LPBYTE) = nullptr;
  BOOL(WINAPI* startPagePrinter)(HANDLE) = nullptr;
  BOOL(WINAPI* writePrinter)(HANDLE, LPVOID, DWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* endPagePrinter)(HANDLE) = nullptr;
  BOOL(WINAPI* endDocPrinter)(HANDLE) = nullptr;
  BOOL(WINAPI* setJob)(HANDLE, DWORD, DWORD, LPBYTE, DWORD) = nullptr;
  BOOL(WINAPI* closePrinter)(HANDLE) = nullptr;
  BOOL(WINAPI* enumPrinters)(DWORD, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* getJob)(HANDLE, DWORD, DWORD, LPBYTE, DWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* getDefaultPrinter)(LPWSTR, LPDWORD) = nullptr;
  Errno loadError = 0;  // set when the library or a function is missing: a broken installation
};

template <typename Fn>
void Bind(Winspool& w, Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(w.lib, name)));
  if (!fn && !w.loadError) w.loadError = GetLastError() ? GetLastError() : ERROR_PROC_NOT_FOUND;
}

const Winspool& Spooler() {
  static Winspool w;
  static std::once_flag once;
  std::call_once(once, [] {
    w.lib = LoadLibraryW(L"winspool.drv");
    if (!w.lib) {
      w.loadError = GetLastError() ? GetLastError() : ERROR_MOD_NOT_FOUND;
      return;
    }
    Bind(w, w.openPrinter, "OpenPrinterW");
    Bind(w, w.startDocPrinter, "StartDocPrinterW");
    Bind(w, w.startPagePrinter, "StartPagePrinter");
    Bind(w, w.writePrinter, "WritePrinter");
    Bind(w, w.endPagePrinter, "EndPagePrinter");
    Bind(w, w.endDocPrinter, "EndDocPrinter");
    Bind(w, w.setJob, "SetJobW");
    Bind(w, w.closePrinter, "ClosePrinter");
    Bind(w, w.enumPrinters, "EnumPrintersW");
    Bind(w, w.getJob, "GetJobW");
    Bind(w, w.getDefaultPrinter, "GetDefaultPrinterW");
  });
  return w;
}

// The one rule for every call: non-zero is success, zero is the last error (or invalid argument).
Errno Check(bool ok) {
  if (ok) return 0;
  DWORD code = GetLastError();
  return code ? code : kInvalidArgument;
}

}  // namespace

std::string ErrorText(Errno code) {
  if (code == kInvalidArgument) return "invalid argument";
  return util::WindowsErrorText(code);
}

bool ToUtf16(std::string_view text, std::wstring& out) {
  out.clear();
  if (text.find('\0') != std::string_view::npos) return false;
  if (!text.empty()) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    out.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return true;
}

std::string FromUtf16(const wchar_t* text, size_t max) {
  size_t len = 0;
  while (len < max && text[len] != L'\0') ++len;
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

Errno OpenPrinter(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  return Check(w.openPrinter(name, handle, defaults) != 0);
}

Errno StartDocPrinter(HANDLE handle, DWORD level, DOC_INFO_1W* info, DWORD* job) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  *job = w.startDocPrinter(handle, level, reinterpret_cast<LPBYTE>(info));
  return Check(*job != 0);
}

Errno StartPagePrinter(HANDLE handle) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  return Check(w.startPagePrinter(handle) != 0);
}

Errno WritePrinter(HANDLE handle, LPVOID buf, DWORD size, LPDWORD written) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  return Check(w.writePrinter(handle, buf, size, written) != 0);
}

Errno EndPagePrinter(HANDLE handle) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  return Check(w.endPagePrinter(handle) != 0);
}

Errno EndDocPrinter(HANDLE handle) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  return Check(w.endDocPrinter(handle) != 0);
}

Errno SetJob(HANDLE handle, DWORD job, DWORD command) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  return Check(w.setJob(handle, job, 0, nullptr, command) != 0);
}

Errno ClosePrinter(HANDLE handle) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  return Check(w.closePrinter(handle) != 0);
}

Errno EnumPrinters(DWORD flags, LPWSTR server, DWORD level, LPBYTE buf, DWORD size, LPDWORD needed, LPDWORD returned) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  return Check(w.enumPrinters(flags, server, level, buf, size, needed, returned) != 0);
}

Errno GetJob(HANDLE handle, DWORD job, DWORD level, LPBYTE buf, DWORD size, LPDWORD needed) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  // A job the spooler no longer holds is the expected failure here; some spoolers report it without
  // setting an error, so a stale one must not be read as its reason.
  SetLastError(0);
  return Check(w.getJob(handle, job, level, buf, size, needed) != 0);
}

Errno GetDefaultPrinter(LPWSTR buf, LPDWORD size) {
  const Winspool& w = Spooler();
  if (w.loadError) return w.loadError;
  return Check(w.getDefaultPrinter(buf, size) != 0);
}

}  // namespace tw::printer::zapi

#endif  // _WIN32
