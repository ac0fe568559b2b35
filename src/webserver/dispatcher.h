#pragma once
// The request handler that every connection's requests pass through.

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <span>

#include "webserver/host_check.h"
#include "webserver/login_throttle.h"
#include "webserver/router.h"

namespace tw::webserver {

// Validates the request line, refuses a Host that is not one of the service's names, resolves
// the target against the routes (301s, 400s), runs the route behind its login guard, gives a
// reply without Content-Type the sniffed type of its body, and sends it. A route that throws is
// logged with the client's address and its connection is closed without a reply.
class Dispatcher : public Poco::Net::HTTPRequestHandler {
 public:
  Dispatcher(std::span<const Route> routes, bool secure, const HostCheck& hosts, LoginThrottle& logins)
      : routes_(routes), secure_(secure), hosts_(hosts), logins_(logins) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  std::span<const Route> routes_;
  bool secure_;
  const HostCheck& hosts_;
  LoginThrottle& logins_;
};

// Refusals of a request for its body, sent in place of anything a route would answer: 400 for
// broken framing, 413 (logged, and the rest of the body drained for a moment) for a chunked
// body over the size limit. The connection ends after either.
void RefuseMalformedBody(Poco::Net::HTTPServerResponse& response);
void RefuseChunkedBodyTooLarge(Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerResponse& response);

class DispatcherFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  DispatcherFactory(std::span<const Route> routes, bool secure, std::shared_ptr<const HostCheck> hosts,
                    std::shared_ptr<LoginThrottle> logins)
      : routes_(routes), secure_(secure), hosts_(std::move(hosts)), logins_(std::move(logins)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Dispatcher(routes_, secure_, *hosts_, *logins_);
  }

 private:
  std::span<const Route> routes_;
  bool secure_;
  std::shared_ptr<const HostCheck> hosts_;
  std::shared_ptr<LoginThrottle> logins_;
};

}  // namespace tw::webserver
