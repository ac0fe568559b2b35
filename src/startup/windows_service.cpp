#ifdef _WIN32
#include "startup/windows_service.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mutex>
#include <utility>

#include "util/exit.h"
#include "util/log.h"
#include "util/windows_error.h"

namespace tw::startup {
namespace {

// ServiceMain and the control handler are plain callbacks without a context argument for
// ServiceMain: what they need lives here for the one service this process runs.
struct ServiceState {
  std::function<void()> serve;
  std::function<void()> stop;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::mutex mu;
  SERVICE_STATUS status{};
};

ServiceState* theService = nullptr;

void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHintMs = 0) {
  std::lock_guard lock(theService->mu);
  SERVICE_STATUS& s = theService->status;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  s.dwWin32ExitCode = exitCode;
  s.dwWaitHint = waitHintMs;
  s.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : s.dwCheckPoint + 1;
  SetServiceStatus(theService->handle, &s);
}

DWORD WINAPI Control(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The last heartbeat may take a while on a slow network: the manager is told to wait.
      Report(SERVICE_STOP_PENDING, NO_ERROR, 30000);
      log::Println("Stopping on the service manager's request");
      theService->stop();
      Report(SERVICE_STOPPED);
      util::Exit(0);
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  theService->handle = RegisterServiceCtrlHandlerExW(L"", Control, nullptr);
  if (!theService->handle) return;
  Report(SERVICE_START_PENDING, NO_ERROR, 10000);
  Report(SERVICE_RUNNING);
  theService->serve();
  // Serving ended by itself (the plain-HTTP listener failed): the manager learns of it.
  Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
}

}  // namespace

std::optional<int> RunAsServiceIfStartedByManager(std::function<void()> serve, std::function<void()> stop) {
  static ServiceState state;
  state.serve = std::move(serve);
  state.stop = std::move(stop);
  theService = &state;
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return 0;
  const DWORD error = GetLastError();
  theService = nullptr;
  if (error != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    log::Println("Unable to connect to the service manager:", util::WindowsErrorText(error));
  }
  return std::nullopt;
}

}  // namespace tw::startup
#endif  // _WIN32
