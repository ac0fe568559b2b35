#pragma once
// Running as a native Windows service. The Service Control Manager starts a service program
// like any other; only StartServiceCtrlDispatcher tells the two cases apart: it connects to the
// manager when the manager started the process and fails at once otherwise.
#ifdef _WIN32

#include <functional>
#include <optional>

namespace tw::startup {

// When the manager started this process: reports the service running, calls `serve` (which does
// not return while the service serves), and on the manager's stop or shutdown control reports
// stopping, calls `stop` and ends the process with status 0. Returns std::nullopt when the
// process was started any other way (a console, Explorer, NSSM), so the caller serves as usual.
std::optional<int> RunAsServiceIfStartedByManager(std::function<void()> serve, std::function<void()> stop);

}  // namespace tw::startup

#endif  // _WIN32
