#include "webserver/server.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include "webserver/dispatcher.h"

namespace tw::webserver {
namespace {

// One thread serves one connection for its whole keep-alive life, so the pool is sized for many
// idle browser connections and the idle timeout is kept short to hand threads back quickly.
constexpr int kMaxThreads = 128;
constexpr int kMaxQueued = 1024;
constexpr int kKeepAliveSeconds = 5;

}  // namespace

Result<std::unique_ptr<Server>> Server::Start(const Poco::Net::ServerSocket& socket, bool secure,
                                              std::span<const Route> routes) {
  std::unique_ptr<Server> server(new Server());
  try {
    server->pool_ = std::make_unique<Poco::ThreadPool>(2, kMaxThreads, 60);
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(kMaxThreads);
    params->setMaxQueued(kMaxQueued);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(kKeepAliveSeconds, 0));
    params->setMaxKeepAliveRequests(0);
    params->setServerName("");
    params->setSoftwareVersion("");
    server->http_ = std::make_unique<Poco::Net::HTTPServer>(new DispatcherFactory(routes, secure), *server->pool_,
                                                            socket, params);
    server->port_ = socket.address().port();
    server->http_->start();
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
  if (http_) {
    http_->stopAll(true);
    http_.reset();
  }
  if (pool_) {
    pool_->joinAll();
    pool_.reset();
  }
  std::lock_guard lock(mu_);
  stopped_ = true;
  stopped_cv_.notify_all();
}

void Server::Wait() {
  std::unique_lock lock(mu_);
  stopped_cv_.wait(lock, [&] { return stopped_; });
}

}  // namespace tw::webserver
