#pragma once
// One HTTP or HTTPS server: a listening socket served with a route table. Connections wait in a
// gate until their first request has arrived, then each is served on a thread of the server's
// own pool for its keep-alive life, within the limits of connection_limits.h.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "util/error.h"
#include "webserver/login_throttle.h"
#include "webserver/router.h"

namespace Poco::Net {
class ServerSocket;
}

namespace tw::webserver {

class Server {
 public:
  // Starts serving `socket` (bound and listening; a SecureServerSocket for HTTPS) with `routes`.
  // Servers that share `logins` count failed logins together; without it the server counts its
  // own.
  static Result<std::unique_ptr<Server>> Start(const Poco::Net::ServerSocket& socket, bool secure,
                                               std::span<const Route> routes,
                                               std::shared_ptr<LoginThrottle> logins = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t Port() const;
  // Stops accepting and ends the open connections.
  void Stop();
  // Blocks until Stop() is called.
  void Wait();

 private:
  Server();
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

}  // namespace tw::webserver
