#include "httpd/server.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/ThreadPool.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <mutex>

#include "httpd/internal/connection_gate.h"
#include "httpd/internal/dispatcher.h"
#include "httpd/internal/gated_socket.h"
#include "httpd/limits.h"

namespace tw::httpd {
namespace {

// Connections reach the workers only once a request is there to serve, so the pool serves busy
// connections and their keep-alive waits, not idle ones.
constexpr int kMaxThreads = 128;
constexpr int kMaxQueued = 1024;
// Streams hold workers: however many there are, most of the pool stays for ordinary requests.
static_assert(kMaxStreams <= kMaxThreads / 4);

// Blocks of a picture's size come straight from the system and go straight back when freed, and
// an arena gives back a free top of more than 1 MiB. glibc's own thresholds grow with the largest
// block freed, so after a burst of uploads every worker's arena would keep megabytes that
// malloc_trim can't reach.
void KeepTheAllocatorLean() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

// Idle connections cost a descriptor each; take all the file limit allows.
void RaiseFileLimit() {
#ifndef _WIN32
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

// The route dispatcher on a connection a worker reads itself: the deadline waits for nothing
// while the request is handled, and for the next request head after the reply.
class DeadlineHandler : public Poco::Net::HTTPRequestHandler {
 public:
  DeadlineHandler(const DispatchRules& rules, ReadDeadline& deadline)
      : dispatcher_(rules, &deadline), deadline_(deadline) {
    deadline_.Disarm();
  }
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    dispatcher_.handleRequest(request, response);
    deadline_.ExpectBy(ReadDeadline::Clock::now() + kKeepAliveWait + kRequestHeadTime);
  }

 private:
  Dispatcher dispatcher_;
  ReadDeadline& deadline_;
};

// Makes the handlers of one connection that a worker reads itself (Windows).
class DeadlineHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  DeadlineHandlerFactory(const DispatchRules& rules, ReadDeadline& deadline) : rules_(rules), deadline_(deadline) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new DeadlineHandler(rules_, deadline_);
  }

 private:
  const DispatchRules& rules_;
  ReadDeadline& deadline_;
};

// Makes the handlers of connections whose requests the gate has read whole.
class DispatcherFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit DispatcherFactory(const DispatchRules& rules) : rules_(rules) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Dispatcher(rules_, nullptr);
  }
  // Tells the connections being served that the server stops (they end their keep-alive loop).
  void Stopping(bool abortCurrent) { serverStopped(this, abortCurrent); }

 private:
  const DispatchRules& rules_;
};

// A connection that a worker reads itself, registered with the read deadlines while it is served.
class WatchedConnection : public Poco::Net::TCPServerConnection {
 public:
  WatchedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                    const DispatchRules& rules, ReadDeadlines& deadlines)
      : TCPServerConnection(socket), params_(params), rules_(rules), deadlines_(deadlines) {}
  void run() override {
    ReadDeadline deadline(deadlines_, socket());
    Poco::Net::HTTPServerConnection http(socket(), params_, new DeadlineHandlerFactory(rules_, deadline));
    http.run();
  }

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  const DispatchRules& rules_;
  ReadDeadlines& deadlines_;
};

// Gives the allocator's free memory back to the system once a burst of large requests is over.
// glibc keeps what their bodies, forms and pictures took in each worker thread's arena, and a
// burst of uploads would otherwise leave the service at its peak size for good.
class MemoryReturn {
 public:
  // Requests from this size on count as large.
  static constexpr std::int64_t kLarge = 256 * 1024;

  void Begin() { ++large_; }
  void End() {
    if (--large_ == 0) Trim();
  }

 private:
  static void Trim() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }
  std::atomic<int> large_{0};
};

#ifndef _WIN32
// A connection whose request the gate has received whole: one request is served from those
// bytes, and the connection goes back to the gate for the next.
class GatedConnection : public Poco::Net::TCPServerConnection {
 public:
  GatedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                  Poco::Net::HTTPRequestHandlerFactory::Ptr factory, const std::atomic<ConnectionGate*>& gate,
                  MemoryReturn& memory)
      : TCPServerConnection(socket), params_(params), factory_(factory), gate_(gate), memory_(memory) {}

  void run() override {
    ConnectionGate* gate = gate_.load();
    bool large = static_cast<GatedSocketImpl&>(*socket().impl()).RequestSize() >= MemoryReturn::kLarge;
    if (large) memory_.Begin();
    bool again = ServeOne();
    if (large) memory_.End();
    if (again && gate != nullptr) gate->TakeBack(socket());
  }

 private:
  // Answers the request; true when the connection stays open for another.
  bool ServeOne() {
    auto& received = static_cast<GatedSocketImpl&>(*socket().impl());
    Poco::Net::HTTPServerSession session(socket(), params_);
    Poco::Net::HTTPServerResponseImpl response(session);
    try {
      switch (received.Fault()) {
        case BodyFault::kMalformed:
          RefuseMalformedBody(response);
          return false;
        case BodyFault::kTooLarge:
          RefuseChunkedBodyTooLarge(socket(), response);
          return false;
        case BodyFault::kNoRoom:
          RefuseBodyForNoRoom(socket(), response);
          return false;
        case BodyFault::kNone:
          break;
      }
      Poco::Net::HTTPServerRequestImpl request(response, session, params_.get());
      response.setDate(Poco::Timestamp());
      response.setVersion(request.getVersion());
      response.setKeepAlive(params_->getKeepAlive() && request.getKeepAlive());
      std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(factory_->createRequestHandler(request));
      handler->handleRequest(request, response);
      if (!response.sent() || !response.getKeepAlive()) return false;
      // The session closes its socket when it goes; this one lives on in the gate.
      session.detachSocket();
      return true;
    } catch (const Poco::Net::NoMessageException&) {
      return false;
    } catch (const Poco::Net::MessageException&) {
      // The head did not parse.
      if (!response.sent()) RefuseMalformedBody(response);
      return false;
    } catch (const Poco::Exception&) {
      return false;
    } catch (const std::exception&) {
      return false;  // a failed handler: the connection ends without a reply
    }
  }

  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
  const std::atomic<ConnectionGate*>& gate_;
  MemoryReturn& memory_;
};
#endif

class WatchedConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  WatchedConnectionFactory(Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                           const DispatchRules& rules, ReadDeadlines& deadlines, MemoryReturn& memory)
      : params_(params), factory_(factory), rules_(rules), deadlines_(deadlines), memory_(memory) {}
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
#ifndef _WIN32
    if (dynamic_cast<GatedSocketImpl*>(socket.impl()) != nullptr) {
      return new GatedConnection(socket, params_, factory_, gate_, memory_);
    }
#endif
    return new WatchedConnection(socket, params_, rules_, deadlines_);
  }
  // Set once the gate exists, before it hands over any connection.
  void UseGate(ConnectionGate* gate) { gate_ = gate; }

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
  const DispatchRules& rules_;
  ReadDeadlines& deadlines_;
  MemoryReturn& memory_;
  std::atomic<ConnectionGate*> gate_{nullptr};
};

struct DispatcherRelease {
  void operator()(Poco::Net::TCPServerDispatcher* d) const { d->release(); }
};

}  // namespace

struct Server::Parts {
  Parts(std::vector<Route> routes, ServerOptions options)
      : spool(options.spool ? options.spool : std::make_shared<SpoolBudget>()),
        streams(kMaxStreams),
        deadlines(),
        rules(std::move(routes), std::move(options), *spool, streams, deadlines) {}
  std::shared_ptr<SpoolBudget> spool;
  StreamSlots streams;
  ReadDeadlines deadlines;
  DispatchRules rules;
  MemoryReturn memory;
  std::unique_ptr<Poco::ThreadPool> pool;
  Poco::SharedPtr<DispatcherFactory> handlers;
  std::unique_ptr<Poco::Net::TCPServerDispatcher, DispatcherRelease> dispatcher;
  std::unique_ptr<ConnectionGate> gate;
};

Server::Server() = default;

Result<std::unique_ptr<Server>> Server::Start(const Poco::Net::ServerSocket& socket, std::vector<Route> routes,
                                              ServerOptions options) {
  static std::once_flag raised;
  std::call_once(raised, [] {
    RaiseFileLimit();
    KeepTheAllocatorLean();
  });
  std::unique_ptr<Server> server(new Server());
  server->parts_ = std::make_unique<Parts>(std::move(routes), std::move(options));
  Parts& p = *server->parts_;
  try {
    p.pool = std::make_unique<Poco::ThreadPool>(2, kMaxThreads, 60);
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(kMaxThreads);
    params->setMaxQueued(kMaxQueued);
    params->setTimeout(Poco::Timespan(kBodyStallTime.count(), 0));
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(kKeepAliveWait.count(), 0));
    params->setMaxKeepAliveRequests(0);
    params->setServerName("");
    params->setSoftwareVersion("");
    p.handlers = new DispatcherFactory(p.rules);
    auto* watched = new WatchedConnectionFactory(params, p.handlers, p.rules, p.deadlines, p.memory);
    Poco::Net::TCPServerConnectionFactory::Ptr connections = watched;
    p.dispatcher.reset(new Poco::Net::TCPServerDispatcher(connections, *p.pool, params));
    server->port_ = socket.address().port();
    p.gate = std::make_unique<ConnectionGate>(
        socket, p.deadlines, *p.spool, [d = p.dispatcher.get()](const Poco::Net::StreamSocket& s) { d->enqueue(s); });
    watched->UseGate(p.gate.get());
  } catch (const Poco::Exception& e) {
    return Fail(e.displayText());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return server;
}

Server::~Server() { Stop(); }

std::uint16_t Server::Port() const { return port_; }

void Server::Stop() {
  if (parts_) {
    Parts& p = *parts_;
    if (p.gate) p.gate->Stop();
    p.streams.EndAll();
    if (p.handlers) p.handlers->Stopping(true);
    p.deadlines.ShutDownAll();
    if (p.dispatcher) p.dispatcher->stop();
    if (p.pool) p.pool->joinAll();
    parts_.reset();
  }
  std::lock_guard lock(mu_);
  stopped_ = true;
  stopped_cv_.notify_all();
}

void Server::Wait() {
  std::unique_lock lock(mu_);
  stopped_cv_.wait(lock, [&] { return stopped_; });
}

}  // namespace tw::httpd
