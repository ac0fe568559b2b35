#include "support/service_process.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace tw::test {
namespace fs = std::filesystem;

ServiceProcess::ServiceProcess(const fs::path& dir, std::map<std::string, std::string> extraEnv,
                               const fs::path& binary)
    : dir_(dir) {
  fs::path exe = dir / binary.filename();
  fs::copy_file(binary, exe, fs::copy_options::overwrite_existing);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (auto& [k, v] : extraEnv) env[k] = v;
  std::vector<std::string> envStrings;
  for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exePath = exe.string();
  std::string dirPath = dir.string();
  char* argv[] = {exePath.data(), nullptr};

  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    // Sockets of the test (a peer's listening socket) must not live on in the service: a peer
    // that the test stops would go on taking connections that nobody answers.
    close_range(3, ~0U, 0);
    if (chdir(dirPath.c_str()) != 0) _exit(127);
    execve(exePath.c_str(), argv, envp.data());
    _exit(127);
  }
  close(pipefd[1]);
  reader_ = std::thread([this, fd = pipefd[0]] { ReadOutput(fd); });
}

ServiceProcess::~ServiceProcess() {
  Kill();
  if (reader_.joinable()) reader_.join();
}

void ServiceProcess::ReadOutput(int fd) {
  char buf[4096];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    output_.append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mu_);
  outputClosed_ = true;
  changed_.notify_all();
}

std::string ServiceProcess::Output() const {
  std::lock_guard lock(mu_);
  return output_;
}

bool ServiceProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return output_.find(text) != std::string::npos || outputClosed_; }) &&
         output_.find(text) != std::string::npos;
}

std::optional<std::string> ServiceProcess::WaitForBanner(std::chrono::milliseconds timeout) {
  if (!WaitForOutput("Ctrl + C to stop\n", timeout)) return std::nullopt;
  std::string out = Output();
  auto at = out.find(" at:\n  ");
  if (at == std::string::npos) return std::nullopt;
  auto start = at + 7;
  return out.substr(start, out.find('\n', start) - start);
}

int ServiceProcess::PortOf(std::string_view url) {
  auto colon = url.rfind(':');
  return colon == std::string_view::npos ? 0 : std::atoi(std::string(url.substr(colon + 1)).c_str());
}

std::optional<int> ServiceProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (*status_ == kSanitizerExitStatus) ADD_FAILURE() << "the service stopped on a sanitizer report";
      // What the process wrote last may still be on its way through the pipe to the reader.
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, std::chrono::seconds(2), [&] { return outputClosed_; });
      return status_;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ServiceProcess::Running() { return !WaitForExit(std::chrono::milliseconds(0)).has_value(); }

void ServiceProcess::Kill() {
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGKILL);
  WaitForExit(std::chrono::seconds(10));
}

std::string ServiceProcess::Log() const { return ReadFile(dir_ / "log.log"); }

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      Poco::Net::StreamSocket s;
      s.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
      return true;
    } catch (const Poco::Exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

}  // namespace tw::test
