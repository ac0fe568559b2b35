#include "support/own_services.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tw::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a script to its end and returns what it printed on standard output; nullopt when it failed.
std::optional<std::string> RunScript(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  return out;
}

std::string Value(const std::string& lines, const std::string& key) {
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return {};
}

const fs::path kScripts = fs::path(TW_SOURCE_DIR) / "scripts" / "services";

}  // namespace

OwnDaemon::OwnDaemon(std::string name, std::vector<std::string> argv, std::map<std::string, std::string> env,
                     fs::path workDir)
    : name_(std::move(name)),
      argv_(std::move(argv)),
      env_(std::move(env)),
      workDir_(std::move(workDir)),
      port_(FreePort()) {
  for (auto& a : argv_) {
    if (auto at = a.find("{port}"); at != std::string::npos) a.replace(at, 6, std::to_string(port_));
  }
  for (auto& [k, v] : env_) {
    if (auto at = v.find("{port}"); at != std::string::npos) v.replace(at, 6, std::to_string(port_));
  }
}

OwnDaemon::~OwnDaemon() { Stop(); }

bool OwnDaemon::Start() {
  if (pid_ > 0) return true;
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    if (!env_.contains(kv.substr(0, kv.find('=')))) envStrings.push_back(kv);
  }
  for (auto& [k, v] : env_) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv_) args.push_back(s.data());
  args.push_back(nullptr);
  std::string dir = workDir_.string();
  pid_ = fork();
  if (pid_ == 0) {
    // Quiet: the daemons' chatter would bury the test's own output.
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    close_range(3, ~0U, 0);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid_ < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    try {
      Poco::Net::StreamSocket s;
      s.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port_)));
      return true;
    } catch (const Poco::Exception&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  return false;
}

void OwnDaemon::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool BeanstalkdAvailable() { return OnPath("beanstalkd"); }

bool SqsEmulatorAvailable() {
  return OnPath("node") && fs::exists(fs::path(TW_SOURCE_DIR) / "tests/services/node_modules/fauxqs");
}

OwnDaemon OwnBeanstalkdDaemon() { return OwnDaemon("beanstalkd", {"beanstalkd", "-l", "127.0.0.1", "-p", "{port}"}); }

OwnDaemon OwnSqsEmulator() {
  return OwnDaemon("fauxqs", {"node", "fauxqs-loopback.mjs"}, {{"FAUXQS_PORT", "{port}"}},
                   fs::path(TW_SOURCE_DIR) / "tests/services");
}

OwnCups::OwnCups() {
  std::random_device rd;
  state_ = fs::path("/tmp") / ("tw-own-cups-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 1000000));
  fs::create_directories(state_);
  ::chmod(state_.c_str(), 0755);
}

OwnCups::~OwnCups() {
  RunScript("bash " + (kScripts / "cups.sh").string() + " stop " + state_.string() + " >/dev/null 2>&1");
  std::error_code ec;
  fs::remove_all(state_, ec);
}

bool OwnCups::Available() { return OnPath("cupsd") && OnPath("lpadmin") && fs::exists("/usr/lib/cups/backend/socket"); }

bool OwnCups::Start() {
  auto out = RunScript("bash " + (kScripts / "cups.sh").string() + " start " + state_.string());
  if (!out) return false;
  server_ = Value(*out, "CUPS_SERVER");
  queue_ = Value(*out, "TW_CUPS_QUEUE");
  captureDir_ = Value(*out, "TW_CUPS_CAPTURE_DIR");
  return !server_.empty() && !queue_.empty();
}

void OwnCups::StopScheduler() {
  RunScript("bash " + (kScripts / "cups.sh").string() + " stop-scheduler " + state_.string());
}

bool OwnCups::AddQueue(const std::string& name) {
  std::string port = ReadFile(state_ / "capture.port");
  while (!port.empty() && std::isspace(static_cast<unsigned char>(port.back()))) port.pop_back();
  if (port.empty()) return false;
  return RunScript("CUPS_SERVER=" + server_ + " lpadmin -p " + name + " -E -v socket://127.0.0.1:" + port).has_value();
}

std::vector<std::string> CapturedJobs(const std::string& captureDir) {
  std::vector<std::string> jobs;
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(captureDir, ec)) {
    if (entry.path().filename().string().starts_with("conn-")) jobs.push_back(ReadFile(entry.path()));
  }
  return jobs;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace tw::test
