#pragma once
// One HTTP or HTTPS server: a listening socket served with a route table, each connection on a
// thread of the server's own pool.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "util/error.h"
#include "webserver/router.h"

namespace Poco {
class ThreadPool;
}
namespace Poco::Net {
class HTTPServer;
class ServerSocket;
}  // namespace Poco::Net

namespace tw::webserver {

class Server {
 public:
  // Starts serving `socket` (bound and listening; a SecureServerSocket for HTTPS) with `routes`.
  static Result<std::unique_ptr<Server>> Start(const Poco::Net::ServerSocket& socket, bool secure,
                                               std::span<const Route> routes);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t Port() const;
  // Stops accepting and waits for the open connections to end.
  void Stop();
  // Blocks until Stop() is called.
  void Wait();

 private:
  Server() = default;
  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::Net::HTTPServer> http_;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

}  // namespace tw::webserver
