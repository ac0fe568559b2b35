#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fmt/format.h>
#include <windows.h>

#include <chrono>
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

// The parent's environment with `changes` set over it, as the block CreateProcessW takes (names
// compare without case there). Empty when nothing changes: the child then inherits ours.
std::wstring ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& changes) {
  if (changes.empty()) return {};
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      std::wstring_view entry(e);
      bool replaced = false;
      for (const auto& [name, value] : changes) {
        std::wstring prefix = Wide(name) + L"=";
        replaced |= entry.size() >= prefix.size() &&
                    CompareStringOrdinal(entry.data(), static_cast<int>(prefix.size()), prefix.data(),
                                         static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
      }
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : changes) block.append(Wide(name + "=" + value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

Result<RunOutput> Run(const std::vector<std::string>& argv, Streams streams, const RunControl& control) {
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
  std::wstring environment = ChildEnvironment(control.environment);
  DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  if (!environment.empty()) flags |= CREATE_UNICODE_ENVIRONMENT;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(hasFolder ? application.c_str() : nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : environment.data(), nullptr, &si.StartupInfo, &pi)) {
    return StartError(program, GetLastError());
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  // Started suspended so that it is in the job before it can start anything of its own. Closing
  // the job's last handle ends everything in it, and the system closes our handles however we
  // end: a document left rendering with nobody to read it would spin on, unlimited, for ever.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job.get() && (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
                    !AssignProcessToJobObject(job.get(), process.get()))) {
    job.reset();
  }
  ResumeThread(thread.get());
  writeEnd.reset();
  writeErr.reset();
  nul.reset();

  RunOutput result;
  auto drain = [](HANDLE from, std::string& into) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
  };
  // Each pipe is drained on its own thread (a child blocked writing one would never exit) while
  // this one watches the clock and the caller.
  std::thread output(drain, readEnd.get(), std::ref(result.output));
  std::thread errors;
  if (streams == Streams::Apart) errors = std::thread(drain, readErr.get(), std::ref(result.errors));
  const bool watched = control.deadline.has_value() || static_cast<bool>(control.abandoned);
  while (WaitForSingleObject(process.get(), watched ? 100 : INFINITE) == WAIT_TIMEOUT) {
    if (control.deadline && std::chrono::steady_clock::now() >= *control.deadline) {
      result.stopped = "time limit";
    } else if (control.abandoned && control.abandoned()) {
      result.stopped = "client gone";
    }
    if (!result.stopped.empty()) {
      // The job ends whatever the program started too, so nothing keeps our pipes open.
      if (!job.get() || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      break;
    }
  }
  output.join();
  if (errors.joinable()) errors.join();

  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.status = static_cast<int>(code);
  if (!result.stopped.empty()) {
    result.failure = "killed: " + result.stopped;
  } else if (code != 0) {
    result.failure = fmt::format("exit status {}", code);
  }
  return result;
}

}  // namespace tw::ghostscript

#endif  // _WIN32
