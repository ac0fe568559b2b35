#ifndef _WIN32

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ghostscript/process.h"

extern char** environ;

namespace tw::ghostscript {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

std::unexpected<Error> StartError(const std::string& program, int err) {
  return Fail(fmt::format("fork/exec {}: {}", program, std::strerror(err)));
}

// Starts the program and reads it to its end; with a sink, standard output goes there as it
// arrives and standard error is kept apart.
// The parent's environment with `changes` set over it.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : changes) replaced |= entry.starts_with(name + "=");
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
  return env;
}

// How often a program under a deadline or a caller that may leave is looked at.
constexpr int kWatchMillis = 100;

Result<RunOutput> RunWith(const std::vector<std::string>& argv, Streams streams, const OutputSink* onStdout,
                          const RunControl& control) {
  if (onStdout) streams = Streams::Apart;
  if (argv.empty()) return Fail("no program to run");
  const std::string& program = argv[0];
  // Close-on-exec everywhere, so a child started by another thread at the same moment does not
  // inherit our pipe and keep it open past our child's exit.
  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devnull.get() < 0) return StartError(program, errno);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return StartError(program, errno);
  Fd readOut(fds[0]), writeOut(fds[1]);
  Fd readErr, writeErr;
  if (streams == Streams::Apart) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return StartError(program, errno);
    readErr = Fd(fds[0]);
    writeErr = Fd(fds[1]);
  }

  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), devnull.get(), 0);
  posix_spawn_file_actions_adddup2(actions.get(), writeOut.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), streams == Streams::Apart ? writeErr.get() : writeOut.get(), 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Poco blocks SIGPIPE in every process that loads it, and a child inherits the mask: a
  // program we stop reading would then get EPIPE and might write on for ever instead of dying.
  SpawnAttributes attributes;
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &pipe);
  // A group of its own, so that killing it also ends anything it started.
  posix_spawnattr_setpgroup(attributes.get(), 0);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> env = ChildEnvironment(control.environment);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  bool search = program.find('/') == std::string::npos;
  int err = search ? posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), args.data(), envp.data())
                   : posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), args.data(), envp.data());
  if (err != 0) return StartError(program, err);
  writeOut.reset();
  writeErr.reset();
  devnull.reset();

  // Both pipes are drained together: a child blocked writing one of them would never exit.
  RunOutput result;
  pollfd fds2[2] = {{readOut.get(), POLLIN, 0}, {readErr.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open = streams == Streams::Apart ? 2 : 1;
  const bool watched = control.deadline.has_value() || static_cast<bool>(control.abandoned);
  char buf[65536];
  while (open > 0) {
    int ready = ::poll(fds2, 2, watched ? kWatchMillis : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (control.deadline && std::chrono::steady_clock::now() >= *control.deadline) {
      result.stopped = "time limit";
    } else if (control.abandoned && control.abandoned()) {
      result.stopped = "client gone";
    }
    if (!result.stopped.empty()) {
      ::kill(-pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds2[i].fd < 0 || fds2[i].revents == 0) continue;
      ssize_t n = ::read(fds2[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      bool more = n > 0;
      if (more && i == 0 && onStdout) {
        more = (*onStdout)(std::string_view(buf, static_cast<size_t>(n)));
      } else if (more) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      }
      if (!more) {
        // Closing a pipe the sink no longer wants makes the child's next write fail instead of
        // blocking it for ever; what it says on standard error meanwhile is still read.
        (i == 0 ? readOut : readErr).reset();
        fds2[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
  readOut.reset();
  readErr.reset();

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return Fail(fmt::format("wait {}: {}", program, std::strerror(errno)));
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
    if (result.status != 0) result.failure = fmt::format("exit status {}", result.status);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = -1;
    result.failure = fmt::format("signal: {}", strsignal(WTERMSIG(wstatus)));
  }
  return result;
}

}  // namespace

Result<RunOutput> Run(const std::vector<std::string>& argv, Streams streams, const RunControl& control) {
  return RunWith(argv, streams, nullptr, control);
}

Result<RunOutput> Run(const std::vector<std::string>& argv, const OutputSink& onStdout, const RunControl& control) {
  return RunWith(argv, Streams::Apart, &onStdout, control);
}

}  // namespace tw::ghostscript

#endif  // !_WIN32
