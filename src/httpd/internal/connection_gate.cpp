#include "httpd/internal/connection_gate.h"

#include <Poco/Exception.h>
#include <Poco/Net/SecureServerSocketImpl.h>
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

#include "httpd/internal/gated_socket.h"
#include "httpd/internal/request_framing.h"
#include "httpd/internal/tls_session.h"
#include "httpd/limits.h"
#include "util/log.h"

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

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kTooSlow =
    "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
    "Content-Length: 19\r\n\r\n408 Request Timeout";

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

std::string PeerOf(const Poco::Net::StreamSocket& socket) {
  try {
    return socket.peerAddress().toString();
  } catch (const Poco::Exception&) {
    return {};
  }
}

// The TLS context of an HTTPS listener; null for a plain one.
SSL_CTX* TlsContextOf(const Poco::Net::ServerSocket& socket) {
  auto* secure = dynamic_cast<Poco::Net::SecureServerSocketImpl*>(socket.impl());
  return secure == nullptr ? nullptr : secure->context()->sslContext();
}

}  // namespace

struct ConnectionGate::Impl {
  struct Waiting {
    Poco::Net::StreamSocket socket;
    GatedSocketImpl* impl = nullptr;  // the socket's
    Clock::time_point since;          // accepted, or back from a worker
    Clock::time_point firstByteBy;    // closed quietly if nothing came by then
    Clock::time_point headBy;         // the TLS handshake and the request head must be complete by then
    bool started = false;             // some bytes have arrived
    // The request being received.
    std::unique_ptr<RequestFraming> framing;
    std::unique_ptr<RequestBytes> bytes;
    Clock::time_point headAt{};
    bool continued = false;
  };

  Impl(const Poco::Net::ServerSocket& socket, ReadDeadlines& headDeadlines, SpoolBudget& spoolBudget, Admit admitFn)
      : listening(socket),
        tlsContext(TlsContextOf(socket)),
        deadlines(headDeadlines),
        spool(spoolBudget),
        admit(std::move(admitFn)),
        cap(WaitingCap()) {}

  void Run();
  void Accept();
  void Hold(Poco::Net::StreamSocket socket, Clock::duration firstByteWait, Clock::duration headWait);
  void Look(int fd);
  bool Decrypt(int fd, Waiting& w);
  bool Receive(int fd, Waiting& w, std::string_view data);
  bool SendNow(int fd, Waiting& w, std::string_view bytes);
  void Sweep();
  void TakeBack();
  std::optional<Poco::Net::StreamSocket> Take(int fd);
  void Close(int fd);
  void Admit(int fd);
  void ArmListening(bool on);

  Poco::Net::ServerSocket listening;
  SSL_CTX* tlsContext;  // HTTPS: every connection's session is made from it
  ReadDeadlines& deadlines;
  SpoolBudget& spool;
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
  char plain[kReadBytes];  // what TLS decrypts of `buffer`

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
      } else {
        Look(fd);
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
    int fd = ::accept4(Descriptor(listening), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) throw Poco::IOException("accept", errno);
    socket = Poco::Net::StreamSocket(new GatedSocketImpl(fd));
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
  w.impl = static_cast<GatedSocketImpl*>(socket.impl());
  w.since = now;
  w.firstByteBy = now + firstByteWait;
  w.headBy = now + headWait;
  byAge.emplace(now, fd);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) return Close(fd);
  w.framing = std::make_unique<RequestFraming>(kMaxRequestBody);
  w.bytes = std::make_unique<RequestBytes>(&spool);
  // What is left of the previous request (a body the route did not read) goes now; bytes that
  // came after it belong to this one, and so does what the TLS session holds decrypted or not.
  w.impl->Hand(nullptr, BodyFault::kNone, false);
  std::string ahead = std::exchange(w.impl->Ahead(), {});
  if (!ahead.empty() && !Receive(fd, w, ahead)) return;
  if (w.impl->Tls() != nullptr && !Decrypt(fd, w)) return;
  Look(fd);
}

void ConnectionGate::Impl::Look(int fd) {
  for (int reads = 0; reads < kReadsPerLook; ++reads) {
    auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    Waiting& w = it->second;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return Close(fd);  // gone before the request was complete
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      return Close(fd);
    }
    std::string_view data(buffer, static_cast<std::size_t>(n));
    if (tlsContext == nullptr) {
      if (!Receive(fd, w, data)) return;
      continue;
    }
    w.started = true;
    if (w.impl->Tls() == nullptr) {
      // Made once the client talks: a connection that never does costs no TLS state.
      try {
        w.impl->StartTls(std::make_unique<TlsSession>(tlsContext));
      } catch (const std::exception&) {
        return Close(fd);
      }
    }
    w.impl->Tls()->Take(data);
    if (!Decrypt(fd, w)) return;
  }
}

// Over TLS: moves the handshake on, then takes what the session can decrypt as request bytes.
// False when the connection has left the gate.
bool ConnectionGate::Impl::Decrypt(int fd, Waiting& w) {
  TlsSession& tls = *w.impl->Tls();
  if (!tls.Established()) {
    TlsSession::Progress progress = tls.Handshake();
    if (!SendNow(fd, w, {}) || progress == TlsSession::Progress::kFailed) {
      Close(fd);
      return false;
    }
    if (progress == TlsSession::Progress::kMore) return true;
  }
  while (true) {
    int n = tls.Read(plain, sizeof plain);
    if (n < 0 || !SendNow(fd, w, {})) {
      Close(fd);  // the client said goodbye, or broke the stream
      return false;
    }
    if (n == 0) return true;
    if (!Receive(fd, w, std::string_view(plain, static_cast<std::size_t>(n)))) return false;
  }
}

// Sends `bytes` (and, over TLS, whatever the session has to say) if the socket takes all of it
// now: the gate only ever answers in a few bytes, which a client that reads always has room for.
bool ConnectionGate::Impl::SendNow(int fd, Waiting& w, std::string_view bytes) {
  std::string_view out = bytes;
  TlsSession* tls = w.impl->Tls();
  if (tls != nullptr) {
    if (!bytes.empty() && !tls->Write(bytes)) return false;
    out = tls->Outgoing();
  }
  if (out.empty()) return true;
  ssize_t n = ::send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return false;
  if (tls != nullptr) tls->Sent(out.size());
  return true;
}

// Takes bytes of the request being received; hands the connection on once the request is
// complete or refused. False when the connection has left the gate.
bool ConnectionGate::Impl::Receive(int fd, Waiting& w, std::string_view data) {
  w.started = true;
  bool hadHead = w.framing->GetStage() != RequestFraming::Stage::kHead;
  std::size_t used = w.framing->Feed(data);
  bool headNow = !hadHead && w.framing->GetStage() != RequestFraming::Stage::kHead;
  BodyFault fault = w.framing->Fault();
  if (headNow) {
    w.headAt = Clock::now();
    // Room on disk for the whole request where its length is declared, before a byte of its body is
    // kept: the client learns at once that it has to come back later.
    auto length = w.framing->DeclaredLength();
    if (length && !w.framing->BodyLeftUnread() &&
        !w.bytes->Expect(static_cast<std::int64_t>(w.framing->HeadBytes()) + *length)) {
      fault = BodyFault::kNoRoom;
    }
  }
  if (fault != BodyFault::kNoRoom) {
    if (auto stored = w.bytes->Append(data.substr(0, used)); !stored) {
      if (!w.bytes->NoRoom()) {
        log::Printf("http: request from {} dropped: {}", PeerOf(w.socket), stored.error());
        Close(fd);
        return false;
      }
      fault = BodyFault::kNoRoom;
    }
  }
  if (fault == BodyFault::kNoRoom) {
    // The rest of the body stays with the client, which the refusal deals with.
    w.impl->Hand(nullptr, fault, true);
    Admit(fd);
    return false;
  }
  if (headNow && w.framing->ExpectsContinue() && !w.continued && !w.framing->Done()) {
    if (!SendNow(fd, w, kContinue)) {
      Close(fd);
      return false;
    }
    w.continued = true;
  }
  if (!w.framing->Done()) return true;
  w.impl->Ahead().assign(data.substr(used));
  // A body left unread, or one refused for its size, is drained from the client by the refusal.
  bool thenClient = w.framing->BodyLeftUnread() || fault == BodyFault::kTooLarge;
  w.impl->Hand(std::move(w.bytes), fault, thenClient);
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
    SendNow(fd, w, kTooSlow);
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

ConnectionGate::ConnectionGate(const Poco::Net::ServerSocket& listening, ReadDeadlines& deadlines, SpoolBudget& spool,
                               Admit admit)
    : impl_(std::make_unique<Impl>(listening, deadlines, spool, std::move(admit))) {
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

ConnectionGate::ConnectionGate(const Poco::Net::ServerSocket& listening, ReadDeadlines& deadlines, SpoolBudget&,
                               Admit admit)
    : impl_(std::make_unique<Impl>(listening, deadlines, std::move(admit))) {
  Impl& g = *impl_;
  g.thread = std::thread([&g] { g.Run(); });
}

ConnectionGate::~ConnectionGate() { Stop(); }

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
