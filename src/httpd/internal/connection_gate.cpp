#include "httpd/internal/connection_gate.h"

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
#include <vector>

#include "util/log.h"
#include "httpd/limits.h"
#include "httpd/internal/gated_socket.h"
#include "httpd/internal/request_framing.h"

namespace tw::httpd {
namespace {

using Clock = ReadDeadlines::Clock;
using namespace std::chrono_literals;

constexpr auto kSweepEvery = 250ms;
constexpr auto kAcceptPause = 100ms;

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

ReadDeadline::ReadDeadline(ReadDeadlines& deadlines, const Poco::Net::StreamSocket& socket) : deadlines_(deadlines) {
  std::lock_guard lock(deadlines_.mu_);
  deadlines_.entries_.emplace(this, ReadDeadlines::Entry{socket, Clock::now() + kRequestHeadTime});
}

ReadDeadline::~ReadDeadline() {
  std::lock_guard lock(deadlines_.mu_);
  deadlines_.entries_.erase(this);
}

void ReadDeadline::ExpectBy(Clock::time_point deadline) {
  std::lock_guard lock(deadlines_.mu_);
  auto it = deadlines_.entries_.find(this);
  if (it != deadlines_.entries_.end()) it->second.deadline = deadline;
}

void ReadDeadlines::ShutDownOverdue() {
  auto now = Clock::now();
  std::lock_guard lock(mu_);
  for (auto& [owner, entry] : entries_) {
    if (entry.deadline > now) continue;
    ShutDown(Descriptor(entry.socket));
    entry.deadline = Clock::time_point::max();
  }
}

void ReadDeadlines::ShutDownAll() {
  std::lock_guard lock(mu_);
  for (auto& [owner, entry] : entries_) ShutDown(Descriptor(entry.socket));
}

#ifndef _WIN32

namespace {

// What one look at a connection reads at most, so that one fast client can't starve the others.
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr int kReadsPerLook = 4;

// Enough of a TLS handshake to know that the client talks; the worker does the rest.
constexpr std::size_t kPeekBytes = 16 * 1024;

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

// Best effort, on a socket about to be closed: a reply too big for the socket's buffer is cut.
void SendNow(int fd, std::string_view bytes) {
  [[maybe_unused]] auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::string PeerOf(const Poco::Net::StreamSocket& socket) {
  try {
    return socket.peerAddress().toString();
  } catch (const Poco::Exception&) {
    return {};
  }
}

}  // namespace

struct ConnectionGate::Impl {
  struct Waiting {
    Poco::Net::StreamSocket socket;
    Clock::time_point since;        // accepted, or back from a worker
    Clock::time_point firstByteBy;  // closed quietly if nothing came by then
    Clock::time_point headBy;       // the request head must be complete by then
    bool started = false;           // some bytes of the request have arrived
    // Plain HTTP: the request being received.
    std::unique_ptr<RequestFraming> framing;
    std::unique_ptr<RequestBytes> bytes;
    Clock::time_point headAt{};
    bool continued = false;
  };

  Impl(const Poco::Net::ServerSocket& socket, bool isTls, ReadDeadlines& headDeadlines, Admit admitFn)
      : listening(socket), tls(isTls), deadlines(headDeadlines), admit(std::move(admitFn)), cap(WaitingCap()) {}

  void Run();
  void Accept();
  void Hold(Poco::Net::StreamSocket socket, Clock::duration firstByteWait, Clock::duration headWait);
  void Look(int fd, std::uint32_t events);
  void LookTls(int fd, std::uint32_t events);
  bool Receive(int fd, Waiting& w, std::string_view data);
  void Sweep();
  void TakeBack();
  std::optional<Poco::Net::StreamSocket> Take(int fd);
  void Close(int fd);
  void Admit(int fd);
  void ArmListening(bool on);

  Poco::Net::ServerSocket listening;
  bool tls;
  ReadDeadlines& deadlines;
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
  char buffer[kReadBytes];

  // Connections that workers hand back after a reply, for their next request.
  std::mutex backMu;
  std::vector<Poco::Net::StreamSocket> back;
  bool closed = false;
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
      if (fd == wake) {
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(wake, &count, sizeof count);
        TakeBack();
      } else if (fd == Descriptor(listening)) {
        Accept();
      } else if (tls) {
        LookTls(fd, events[i].events);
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
    if (tls) {
      socket = listening.acceptConnection();
    } else {
      int fd = ::accept4(Descriptor(listening), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) throw Poco::IOException("accept", errno);
      socket = Poco::Net::StreamSocket(new GatedSocketImpl(fd));
    }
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
  Hold(std::move(socket), kFirstByteWait, kRequestHeadTime);
}

// Starts waiting for the connection's next request.
void ConnectionGate::Impl::Hold(Poco::Net::StreamSocket socket, Clock::duration firstByteWait,
                                Clock::duration headWait) {
  if (waiting.size() >= cap && !byAge.empty()) Close(byAge.begin()->second);
  int fd = Descriptor(socket);
  auto now = Clock::now();
  Waiting& w = waiting[fd];
  w.socket = socket;
  w.since = now;
  w.firstByteBy = now + firstByteWait;
  w.headBy = now + headWait;
  byAge.emplace(now, fd);
  epoll_event ev{};
  // Over TLS the bytes are only peeked at and stay in the socket: edge-triggered, every arrival
  // reports the connection again. Plain requests are read out, so readiness is level.
  ev.events = tls ? EPOLLIN | EPOLLRDHUP | EPOLLET : EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) return Close(fd);
  if (tls) return LookTls(fd, 0);
  w.framing = std::make_unique<RequestFraming>(kMaxRequestBody);
  w.bytes = std::make_unique<RequestBytes>();
  // What is left of the previous request (a body the route did not read) goes now; bytes that
  // came after it belong to this one.
  auto* impl = static_cast<GatedSocketImpl*>(socket.impl());
  impl->Hand(nullptr, BodyFault::kNone, false);
  std::string ahead = std::exchange(impl->Ahead(), {});
  if (!ahead.empty() && !Receive(fd, w, ahead)) return;
  Look(fd, 0);
}

void ConnectionGate::Impl::LookTls(int fd, std::uint32_t events) {
  auto it = waiting.find(fd);
  if (it == waiting.end()) return;
  ssize_t n = ::recv(fd, buffer, kPeekBytes, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return Close(fd);  // gone before saying anything
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    return Close(fd);
  }
  (void)events;
  Admit(fd);
}

void ConnectionGate::Impl::Look(int fd, std::uint32_t events) {
  (void)events;
  for (int reads = 0; reads < kReadsPerLook; ++reads) {
    auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return Close(fd);  // gone before the request was complete
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      return Close(fd);
    }
    if (!Receive(fd, it->second, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
  }
}

// Takes bytes of the request being received; hands the connection on once the request is
// complete or refused. False when the connection has left the gate.
bool ConnectionGate::Impl::Receive(int fd, Waiting& w, std::string_view data) {
  w.started = true;
  bool hadHead = w.framing->GetStage() != RequestFraming::Stage::kHead;
  std::size_t used = w.framing->Feed(data);
  if (auto stored = w.bytes->Append(data.substr(0, used)); !stored) {
    log::Printf("http: request from {} dropped: {}", PeerOf(w.socket), stored.error());
    Close(fd);
    return false;
  }
  if (!hadHead && w.framing->GetStage() != RequestFraming::Stage::kHead) {
    w.headAt = Clock::now();
    if (w.framing->ExpectsContinue() && !w.continued && !w.framing->Done()) {
      SendNow(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      w.continued = true;
    }
  }
  if (!w.framing->Done()) return true;
  auto* impl = static_cast<GatedSocketImpl*>(w.socket.impl());
  impl->Ahead().assign(data.substr(used));
  BodyFault fault = w.framing->Fault();
  // A body left unread, or one refused for its size, is drained from the client by the refusal.
  bool thenClient = w.framing->BodyLeftUnread() || fault == BodyFault::kTooLarge;
  impl->Hand(std::move(w.bytes), fault, thenClient);
  Admit(fd);
  return false;
}

void ConnectionGate::Impl::Sweep() {
  auto now = Clock::now();
  std::vector<int> overdue;
  for (auto& [fd, w] : waiting) {
    if (!w.started) {
      if (now >= w.firstByteBy) overdue.push_back(fd);
      continue;
    }
    if (!w.framing || w.framing->GetStage() == RequestFraming::Stage::kHead) {
      if (now >= w.headBy) {
        log::Printf("http: request head from {} not complete within {}s; connection closed", PeerOf(w.socket),
                    kRequestHeadTime.count());
        overdue.push_back(fd);
      }
      continue;
    }
    auto elapsed = now - w.headAt;
    if (elapsed < kBodyRateGrace) continue;
    double seconds = std::chrono::duration<double>(elapsed).count();
    if (static_cast<double>(w.framing->BodyBytes()) >= seconds * static_cast<double>(kMinBodyRate)) continue;
    log::Printf("http: request body from {} arrived at under {} bytes/s ({} bytes in {:.0f}s); connection closed",
                PeerOf(w.socket), kMinBodyRate, w.framing->BodyBytes(), seconds);
    SendNow(fd,
            "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
            "Content-Length: 19\r\n\r\n408 Request Timeout");
    overdue.push_back(fd);
  }
  for (int fd : overdue) Close(fd);
  deadlines.ShutDownOverdue();
}

void ConnectionGate::Impl::TakeBack() {
  std::vector<Poco::Net::StreamSocket> sockets;
  {
    std::lock_guard lock(backMu);
    sockets.swap(back);
  }
  for (auto& socket : sockets) Hold(std::move(socket), kKeepAliveWait, kKeepAliveWait + kRequestHeadTime);
}

// Removes a waiting connection from the gate's books and hands back its socket.
std::optional<Poco::Net::StreamSocket> ConnectionGate::Impl::Take(int fd) {
  auto it = waiting.find(fd);
  if (it == waiting.end()) return std::nullopt;
  epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
  byAge.erase({it->second.since, fd});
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

ConnectionGate::ConnectionGate(const Poco::Net::ServerSocket& listening, bool tls, ReadDeadlines& deadlines,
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

bool ConnectionGate::ReceivesRequests() const { return !impl_->tls; }

void ConnectionGate::TakeBack(const Poco::Net::StreamSocket& socket) {
  Impl& g = *impl_;
  {
    std::lock_guard lock(g.backMu);
    if (!g.closed) {
      g.back.push_back(socket);
      std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(g.wake, &one, sizeof one);
      return;
    }
  }
  Poco::Net::StreamSocket(socket).close();
}

void ConnectionGate::Stop() {
  Impl& g = *impl_;
  {
    std::lock_guard lock(g.backMu);
    g.closed = true;
  }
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
    for (auto& socket : g.back) socket.close();
    g.back.clear();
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
  Impl(const Poco::Net::ServerSocket& socket, ReadDeadlines& headDeadlines, Admit admitFn)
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
  ReadDeadlines& deadlines;
  ConnectionGate::Admit admit;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

ConnectionGate::ConnectionGate(const Poco::Net::ServerSocket& listening, bool, ReadDeadlines& deadlines, Admit admit)
    : impl_(std::make_unique<Impl>(listening, deadlines, std::move(admit))) {
  Impl& g = *impl_;
  g.thread = std::thread([&g] { g.Run(); });
}

ConnectionGate::~ConnectionGate() { Stop(); }

bool ConnectionGate::ReceivesRequests() const { return false; }

void ConnectionGate::TakeBack(const Poco::Net::StreamSocket& socket) { Poco::Net::StreamSocket(socket).close(); }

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

}  // namespace tw::httpd
