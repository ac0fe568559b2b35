#ifndef _WIN32

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

std::unexpected<Error> StartError(const std::string& program, int err) {
  return Fail(fmt::format("fork/exec {}: {}", program, std::strerror(err)));
}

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

// Where a program name is looked for: the name itself when it holds a folder, else each folder of
// our PATH in turn (an empty entry is the working folder), as the shell does.
std::vector<std::string> ProgramCandidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    candidates.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return candidates;
}

// Everything the child needs, built before the fork: between fork and exec the child may only
// make system calls, since another thread may have held the allocator's lock at the fork.
struct ChildPlan {
  std::vector<char*> candidates;
  char** args = nullptr;
  char** env = nullptr;
  int input = -1, output = -1, errors = -1;
  int reportErrno = -1;  // the exec failure goes up this pipe; closed on exec
  pid_t parent = 0;
};

// Puts `fd` at `target`, open across exec.
bool MoveFd(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

[[noreturn]] void ChildFailed(int reportErrno, int err) {
  while (::write(reportErrno, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child's side of the fork: async-signal-safe calls only.
[[noreturn]] void StartChild(const ChildPlan& plan) {
  // A group of its own, so that killing it also ends anything it started.
  ::setpgid(0, 0);
#ifdef __linux__
  // The program dies with us, whatever way we go (a kill -9 included): a document left rendering
  // with nobody to read it would spin on, unlimited, for ever. The signal comes when the thread
  // that forked ends; Run holds that thread until the program is gone.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFailed(plan.reportErrno, errno);
  // We may have died before the request above: then our parent is already someone else.
  if (::getppid() != plan.parent) ::_exit(127);
#endif
  if (!MoveFd(plan.input, 0) || !MoveFd(plan.output, 1) || !MoveFd(plan.errors, 2)) {
    ChildFailed(plan.reportErrno, errno);
  }
  // Poco blocks SIGPIPE in every process that loads it, and both a blocked signal and an ignored
  // one stay so across exec: a program we stop reading would then get EPIPE and might write on
  // for ever instead of dying.
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &deflt, nullptr);
  // Our handlers belong to the service: one run for a signal that arrives before exec would act
  // in this copy of it.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
      ::sigaction(sig, &deflt, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // As the shell does: a folder where the name is missing or not allowed is passed over, and a
  // refusal is reported over "not found" when no folder had a program to start.
  bool denied = false;
  for (char* candidate : plan.candidates) {
    ::execve(candidate, plan.args, plan.env);
    int err = errno;
    if (err == EACCES) {
      denied = true;
    } else if (err != ENOENT && err != ENOTDIR && err != ELOOP && err != ENAMETOOLONG && err != ESTALE) {
      ChildFailed(plan.reportErrno, err);
    }
  }
  ChildFailed(plan.reportErrno, denied ? EACCES : ENOENT);
}

// Forks and starts the plan's program; returns its process id, or the errno of what failed.
Result<pid_t> Spawn(ChildPlan plan, const std::string& program) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return StartError(program, errno);
  Fd readReport(report[0]), writeReport(report[1]);
  plan.reportErrno = writeReport.get();
  plan.parent = ::getpid();
  // No signal handler of ours may run in the child before exec.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = ::fork();
  if (pid == 0) StartChild(plan);
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return StartError(program, forkErr);
  writeReport.reset();
  int err = 0;
  ssize_t n;
  while ((n = ::read(readReport.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return pid;  // the pipe closed on exec
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return StartError(program, err);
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

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment(control.environment);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> candidates = ProgramCandidates(program);

  ChildPlan plan;
  for (auto& c : candidates) plan.candidates.push_back(c.data());
  plan.args = args.data();
  plan.env = envp.data();
  plan.input = devnull.get();
  plan.output = writeOut.get();
  plan.errors = streams == Streams::Apart ? writeErr.get() : writeOut.get();
  auto spawned = Spawn(std::move(plan), program);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;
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
