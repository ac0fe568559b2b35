#pragma once
// One HTTP or HTTPS server: a listening socket served with a route table. Connections wait in a
// gate until their request has arrived (over HTTPS too: the gate runs the TLS handshake), then
// each request is served on a thread of the server's own pool, within the limits of limits.h.
// The server knows nothing of what its routes do: the application hands it the table, the names
// it answers to and a guard for the guarded routes.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/router.h"
#include "httpd/spool_budget.h"
#include "util/error.h"

namespace Poco::Net {
class ServerSocket;
}

namespace tw::httpd {

struct ServerOptions {
  // Whether the socket is a SecureServerSocket (requests then say they came over HTTPS).
  bool secure = false;
  // Host names accepted besides IP literals, "localhost" and the machine's own names; a request
  // for any other host is refused (see host_check.h).
  std::vector<std::string> hostNames;
  // Asked before a guarded route is served: true lets it through; false means the guard has
  // answered (a login page, 401) and the route is not called. No guard: every route is open.
  std::function<bool(const Route& route, Request& request, Reply& reply)> guard;
  // Told of a handler that threw, with the client's address; the connection then ends without
  // a reply. By default the failure is logged.
  std::function<void(const Request& request, std::string_view what)> onHandlerFailure;
  // Room on disk for request bodies in flight; servers handed the same budget share it. By
  // default a server has its own, of kMaxSpooledBodies.
  std::shared_ptr<SpoolBudget> spool;
};

class Server {
 public:
  // Starts serving `socket` (bound and listening; a SecureServerSocket for HTTPS) with `routes`.
  static Result<std::unique_ptr<Server>> Start(const Poco::Net::ServerSocket& socket, std::vector<Route> routes,
                                               ServerOptions options);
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

}  // namespace tw::httpd
