#pragma once
// Peers that a test runs for itself, apart from the shared test services, so that it can stop
// and start them (or load them heavily) without disturbing the tests that run beside it.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tw::test {

// A child process serving on a loopback port that stays the same across restarts. "{port}" in
// the arguments is replaced by that port.
class OwnDaemon {
 public:
  OwnDaemon(std::string name, std::vector<std::string> argv, std::map<std::string, std::string> env = {},
            std::filesystem::path workDir = {});
  ~OwnDaemon();
  OwnDaemon(const OwnDaemon&) = delete;
  OwnDaemon& operator=(const OwnDaemon&) = delete;

  // Starts the process and waits until its port accepts connections; false when it did not come up.
  bool Start();
  // Ends the process (SIGTERM, then SIGKILL) and reaps it.
  void Stop();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::string name_;
  std::vector<std::string> argv_;
  std::map<std::string, std::string> env_;
  std::filesystem::path workDir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// beanstalkd on a port of its own.
OwnDaemon OwnBeanstalkdDaemon();
// The SQS emulator (tests/services/fauxqs-loopback.mjs); its endpoint is "http://" + address().
OwnDaemon OwnSqsEmulator();
bool BeanstalkdAvailable();
bool SqsEmulatorAvailable();

// A private cupsd with its capture listener and RAW queues, run by scripts/services/cups.sh in a
// state folder of its own under /tmp (the scheduler's backends run as user lp and must reach it).
class OwnCups {
 public:
  OwnCups();
  ~OwnCups();  // stops the scheduler and the capture listener, removes the state folder
  OwnCups(const OwnCups&) = delete;
  OwnCups& operator=(const OwnCups&) = delete;

  static bool Available();
  // Starts what is not running (the scheduler, the capture listener) and sets up the queues.
  bool Start();
  // Stops only the scheduler: jobs it has spooled wait for its next start.
  void StopScheduler();
  // Another RAW queue to the same capture listener; the scheduler prints on its queues side by side.
  bool AddQueue(const std::string& name);

  // The value of CUPS_SERVER for a client of this scheduler.
  const std::string& server() const { return server_; }
  const std::string& queue() const { return queue_; }
  const std::string& captureDir() const { return captureDir_; }

 private:
  std::filesystem::path state_;
  std::string server_, queue_, captureDir_;
};

// Every capture file's content in `captureDir` (complete files only).
std::vector<std::string> CapturedJobs(const std::string& captureDir);

// VmRSS of a process in KiB; -1 when it can't be read.
long ResidentKiB(pid_t pid);

}  // namespace tw::test
