#pragma once
// The real service binary, copied into a folder of its own and run there, with its standard
// output captured. The process is killed when the object goes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tw::test {

// What a sanitized build's process exits with after a sanitizer report (ASAN_OPTIONS and
// UBSAN_OPTIONS of "make test-sanitize").
inline constexpr int kSanitizerExitStatus = 86;

// The build's own service executable.
inline std::filesystem::path ServiceBinary() { return std::filesystem::path(TW_BINARY_DIR) / "tarnwell-print-server"; }

class ServiceProcess {
 public:
  // Copies `binary` into `dir` and starts it with `dir` as its working folder; `env` sets or
  // replaces variables of the child's environment (PATH, CUPS_SERVER, ...).
  explicit ServiceProcess(const std::filesystem::path& dir, std::map<std::string, std::string> env = {},
                          const std::filesystem::path& binary = ServiceBinary());
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Everything written to standard output so far.
  std::string Output() const;
  // Waits until standard output contains `text`; false on timeout or when the process ended first.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the start banner and returns the URL it announces ("http://localhost:8080").
  std::optional<std::string> WaitForBanner(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The port of a URL such as the banner's.
  static int PortOf(std::string_view url);

  // Waits for the process to end and returns its exit status (128+N for signal N); nullopt on
  // timeout. A sanitizer report in the service fails the running test.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool Running();
  // Sends SIGKILL and reaps the process.
  void Kill();

  pid_t Pid() const { return pid_; }
  const std::filesystem::path& Dir() const { return dir_; }
  // log.log of the running service.
  std::string Log() const;

 private:
  void ReadOutput(int fd);

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string output_;
  bool outputClosed_ = false;
};

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace tw::test
