#include "webserver/connection_gate.h"

#include <Poco/Exception.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "util/log.h"
#include "webserver/connection_limits.h"

namespace tw::webserver {
namespace {

using Clock = HeadDeadlines::Clock;
using namespace std::chrono_literals;

constexpr auto kSweepEvery = 250ms;
constexpr auto kAcceptPause = 100ms;

thread_local HeadDeadlines::Watch* tCurrentWatch = nullptr;

poco_socket_t Descriptor(const Poco::Net::Socket& socket) { return socket.impl()->sockfd(); }

// On the descriptor, not through the socket object: a worker may be inside a TLS read of the
// same socket, and only the kernel's shutdown is safe to call beside it.
void ShutDown(poco_socket_t fd) {
#ifdef _WIN32
  ::shutdown(fd, SD_BOTH);
#else
  ::shutdown(fd, SHUT_RDWR);
#endif
}

}  // namespace

HeadDeadlines::Watch::Watch(HeadDeadlines& deadlines, const Poco::Net::StreamSocket& socket)
    : deadlines_(deadlines), outer_(tCurrentWatch) {
  std::lock_guard lock(deadlines_.mu_);
  deadlines_.entries_.emplace(this, Entry{socket, Clock::now() + kRequestHeadTime});
  tCurrentWatch = this;
}

HeadDeadlines::Watch::~Watch() {
  tCurrentWatch = outer_;
  std::lock_guard lock(deadlines_.mu_);
  deadlines_.entries_.erase(this);
}

void HeadDeadlines::ExpectHeadBy(Clock::time_point deadline) {
  Watch* watch = tCurrentWatch;
  if (watch == nullptr) return;
  std::lock_guard lock(watch->deadlines_.mu_);
  auto it = watch->deadlines_.entries_.find(watch);
  if (it != watch->deadlines_.entries_.end()) it->second.deadline = deadline;
}

void HeadDeadlines::HeadArrived() { ExpectHeadBy(Clock::time_point::max()); }

void HeadDeadlines::ShutDownOverdue() {
  auto now = Clock::now();
  std::lock_guard lock(mu_);
  for (auto& [watch, entry] : entries_) {
    if (entry.deadline > now) continue;
    ShutDown(Descriptor(entry.socket));
    entry.deadline = Clock::time_point::max();
  }
}

void HeadDeadlines::ShutDownAll() {
  std::lock_guard lock(mu_);
  for (auto& [watch, entry] : entries_) ShutDown(Descriptor(entry.socket));
}

#ifndef _WIN32

namespace {

// Enough for any ordinary request head; a longer one is handed to a worker unseen, where the
// head deadline still applies.
constexpr std::size_t kPeekBytes = 16 * 1024;

// A blank line ends a request head; bare line feeds count, as the parser accepts them.
bool HeadComplete(std::string_view bytes) {
  return bytes.find("\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

// Half the process's file limit, so that waiting connections never take the descriptors that
// printing needs.
std::size_t WaitingCap() {
  rlimit limit{};
  std::size_t cap = kMaxWaitingConnections;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    cap = std::min<std::size_t>(cap, limit.rlim_cur / 2);
  }
  return std::max<std::size_t>(cap, 16);
}

}  // namespace

struct ConnectionGate::Impl {
  struct Waiting {
    Poco::Net::StreamSocket socket;
    Clock::time_point accepted;
    bool started = false;  // some bytes of the request have arrived
  };

  Impl(const Poco::Net::ServerSocket& socket, bool isTls, HeadDeadlines& headDeadlines, Admit admitFn)
      : listening(socket), tls(isTls), deadlines(headDeadlines), admit(std::move(admitFn)), cap(WaitingCap()) {}

  void Run();
  void Accept();
  void Look(int fd, std::uint32_t events);
  void Sweep();
  std::optional<Poco::Net::StreamSocket> Take(int fd);
  void Close(int fd);
  void Admit(int fd);
  void ArmListening(bool on);

  Poco::Net::ServerSocket listening;
  bool tls;
  HeadDeadlines& deadlines;
  ConnectionGate::Admit admit;
  std::size_t cap;
  int epoll = -1;
  int wake = -1;
  bool listeningArmed = false;
  Clock::time_point acceptPausedUntil{};
  std::map<int, Waiting> waiting;
  std::set<std::pair<Clock::time_point, int>> byAge;
  std::atomic<bool> stopping{false};
  std::thread thread;
  char peek[kPeekBytes];
};

void ConnectionGate::Impl::ArmListening(bool on) {
  if (on == listeningArmed) return;
  int fd = Descriptor(listening);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, fd, &ev);
  listeningArmed = on;
}

void ConnectionGate::Impl::Run() {
  epoll_event events[256];
  auto nextSweep = Clock::now() + kSweepEvery;
  while (!stopping) {
    auto now = Clock::now();
    if (!listeningArmed && now >= acceptPausedUntil) ArmListening(true);
    int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextSweep - now).count());
    int n = epoll_wait(epoll, events, 256, std::max(timeout, 0));
    for (int i = 0; i < n && !stopping; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake) continue;
      if (fd == Descriptor(listening)) {
        Accept();
      } else {
        Look(fd, events[i].events);
      }
    }
    if (Clock::now() >= nextSweep) {
      Sweep();
      nextSweep = Clock::now() + kSweepEvery;
    }
  }
}

void ConnectionGate::Impl::Accept() {
  Poco::Net::StreamSocket socket;
  try {
    socket = listening.acceptConnection();
  } catch (const Poco::Exception& e) {
    if (e.code() == EAGAIN || e.code() == EWOULDBLOCK || e.code() == ECONNABORTED || e.code() == EINTR) return;
    // Out of descriptors or memory: make room by giving up the longest-waiting connection, or
    // pause accepting so that the loop does not spin on the listening socket.
    if (!byAge.empty()) {
      Close(byAge.begin()->second);
    } else {
      ArmListening(false);
      acceptPausedUntil = Clock::now() + kAcceptPause;
    }
    return;
  }
  if (waiting.size() >= cap && !byAge.empty()) Close(byAge.begin()->second);
  int fd = Descriptor(socket);
  auto now = Clock::now();
  waiting.emplace(fd, Waiting{socket, now});
  byAge.emplace(now, fd);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.fd = fd;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    Close(fd);
    return;
  }
  Look(fd, 0);
}

// Edge-triggered: every arrival of bytes reports the connection again, while the bytes stay
// in the socket for the worker to read.
void ConnectionGate::Impl::Look(int fd, std::uint32_t events) {
  auto it = waiting.find(fd);
  if (it == waiting.end()) return;
  ssize_t n = ::recv(fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return Close(fd);  // gone before saying anything
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    return Close(fd);
  }
  bool peerDone = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
  if (tls || peerDone || static_cast<std::size_t>(n) == sizeof peek ||
      HeadComplete(std::string_view(peek, static_cast<std::size_t>(n)))) {
    return Admit(fd);
  }
  it->second.started = true;
}

void ConnectionGate::Impl::Sweep() {
  auto now = Clock::now();
  for (auto it = byAge.begin(); it != byAge.end() && now - it->first >= kFirstByteWait;) {
    auto [accepted, fd] = *it++;
    const Waiting& w = waiting.at(fd);
    if (!w.started) {
      Close(fd);
    } else if (now - accepted >= kRequestHeadTime) {
      std::string client;
      try {
        client = w.socket.peerAddress().toString();
      } catch (const Poco::Exception&) {
      }
      log::Printf("http: request head from {} not complete within {}s; connection closed", client,
                  kRequestHeadTime.count());
      Close(fd);
    }
  }
  deadlines.ShutDownOverdue();
}

// Removes a waiting connection from the gate's books and hands back its socket.
std::optional<Poco::Net::StreamSocket> ConnectionGate::Impl::Take(int fd) {
  auto it = waiting.find(fd);
  if (it == waiting.end()) return std::nullopt;
  epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
  byAge.erase({it->second.accepted, fd});
  Poco::Net::StreamSocket socket = std::move(it->second.socket);
  waiting.erase(it);
  return socket;
}

void ConnectionGate::Impl::Close(int fd) {
  if (auto socket = Take(fd)) socket->close();
}

void ConnectionGate::Impl::Admit(int fd) {
  if (auto socket = Take(fd)) admit(*socket);
}

ConnectionGate::ConnectionGate(const Poco::Net::ServerSocket& listening, bool tls, HeadDeadlines& deadlines,
                               Admit admit)
    : impl_(std::make_unique<Impl>(listening, tls, deadlines, std::move(admit))) {
  Impl& g = *impl_;
  int listenFd = Descriptor(g.listening);
  ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
  g.epoll = epoll_create1(EPOLL_CLOEXEC);
  g.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g.epoll < 0 || g.wake < 0) throw Poco::IOException("cannot set up the connection gate", errno);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = g.wake;
  epoll_ctl(g.epoll, EPOLL_CTL_ADD, g.wake, &ev);
  g.ArmListening(true);
  g.thread = std::thread([&g] { g.Run(); });
}

ConnectionGate::~ConnectionGate() { Stop(); }

void ConnectionGate::Stop() {
  Impl& g = *impl_;
  if (g.thread.joinable()) {
    g.stopping = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(g.wake, &one, sizeof one);
    g.thread.join();
    try {
      g.listening.close();
    } catch (const Poco::Exception&) {
    }
    while (!g.waiting.empty()) g.Close(g.waiting.begin()->first);
  }
  if (g.epoll >= 0) ::close(g.epoll);
  if (g.wake >= 0) ::close(g.wake);
  g.epoll = g.wake = -1;
}

#else  // _WIN32

// Windows has no edge-triggered readiness to hold connections on one thread, so each accepted
// connection goes straight to a worker; the worker's head deadline, enforced from here, still
// ends a connection that sends nothing or dribbles its request head.
struct ConnectionGate::Impl {
  Impl(const Poco::Net::ServerSocket& socket, HeadDeadlines& headDeadlines, Admit admitFn)
      : listening(socket), deadlines(headDeadlines), admit(std::move(admitFn)) {}

  void Run() {
    const Poco::Timespan sweepEvery(std::chrono::microseconds(kSweepEvery).count());
    while (!stopping) {
      try {
        if (listening.poll(sweepEvery, Poco::Net::Socket::SELECT_READ)) admit(listening.acceptConnection());
      } catch (const Poco::Exception&) {
        std::this_thread::sleep_for(kAcceptPause);  // out of sockets or memory: don't spin
      }
      deadlines.ShutDownOverdue();
    }
  }

  Poco::Net::ServerSocket listening;
  HeadDeadlines& deadlines;
  ConnectionGate::Admit admit;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

ConnectionGate::ConnectionGate(const Poco::Net::ServerSocket& listening, bool, HeadDeadlines& deadlines, Admit admit)
    : impl_(std::make_unique<Impl>(listening, deadlines, std::move(admit))) {
  Impl& g = *impl_;
  g.thread = std::thread([&g] { g.Run(); });
}

ConnectionGate::~ConnectionGate() { Stop(); }

void ConnectionGate::Stop() {
  Impl& g = *impl_;
  if (!g.thread.joinable()) return;
  g.stopping = true;
  g.thread.join();
  try {
    g.listening.close();
  } catch (const Poco::Exception&) {
  }
}

#endif  // _WIN32

}  // namespace tw::webserver
