#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fmt/format.h>
#include <windows.h>

#include <functional>
#include <thread>

#include "ghostscript/process.h"
#include "util/windows_error.h"

namespace tw::ghostscript {
namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* put() {
    reset();
    return &h_;
  }
  void reset() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::unexpected<Error> StartError(const std::string& program, DWORD code) {
  return Fail(fmt::format("exec: {}: {}", program, util::WindowsErrorText(code)));
}

class AttributeList {
 public:
  bool Init(HANDLE* handles, size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return false;
    }
    return UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                     nullptr, nullptr) != 0;
  }
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

Result<RunOutput> Run(const std::vector<std::string>& argv, Streams streams) {
  if (argv.empty()) return Fail("no program to run");
  const std::string& program = argv[0];

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle readEnd, writeEnd;
  if (!CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 0)) return StartError(program, GetLastError());
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  Handle readErr, writeErr;
  if (streams == Streams::Apart) {
    if (!CreatePipe(readErr.put(), writeErr.put(), &inherit, 0)) return StartError(program, GetLastError());
    SetHandleInformation(readErr.get(), HANDLE_FLAG_INHERIT, 0);
  }
  Handle nul(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE) return StartError(program, GetLastError());

  // Only these handles reach the child: another document started at the same moment must not
  // inherit our pipe, or our read would wait for that other program too.
  HANDLE inherited[] = {nul.get(), writeEnd.get(), writeErr.get()};
  AttributeList attributes;
  if (!attributes.Init(inherited, streams == Streams::Apart ? 3 : 2)) return StartError(program, GetLastError());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = writeEnd.get();
  si.StartupInfo.hStdError = streams == Streams::Apart ? writeErr.get() : writeEnd.get();
  si.lpAttributeList = attributes.get();

  std::wstring commandLine = Wide(QuoteCommandLine(argv));
  // With a folder in the name the program is started from exactly there; otherwise the system's
  // search order applies.
  bool hasFolder = program.find_first_of("\\/:") != std::string::npos;
  std::wstring application = Wide(program);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(hasFolder ? application.c_str() : nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi)) {
    return StartError(program, GetLastError());
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  writeEnd.reset();
  writeErr.reset();
  nul.reset();

  RunOutput result;
  auto drain = [](HANDLE from, std::string& into) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
  };
  // Standard error is drained on its own thread: a child blocked writing one pipe would never exit.
  std::thread errors;
  if (streams == Streams::Apart) errors = std::thread(drain, readErr.get(), std::ref(result.errors));
  drain(readEnd.get(), result.output);
  if (errors.joinable()) errors.join();

  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.status = static_cast<int>(code);
  if (code != 0) result.failure = fmt::format("exit status {}", code);
  return result;
}

}  // namespace tw::ghostscript

#endif  // _WIN32
