#pragma once
// The request handler that every connection's requests pass through.

#include <span>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/StreamSocket.h>

#include "webserver/router.h"

namespace tw::webserver {

// Validates the request line, resolves the target against the routes (301s, 400s), runs the
// route, gives a reply without Content-Type the sniffed type of its body, and sends it.
// A route that throws is logged with the client's address and its connection is closed
// without a reply.
class Dispatcher : public Poco::Net::HTTPRequestHandler {
 public:
  Dispatcher(std::span<const Route> routes, bool secure) : routes_(routes), secure_(secure) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  std::span<const Route> routes_;
  bool secure_;
};

// Refusals of a request for its body, sent in place of anything a route would answer: 400 for
// broken framing, 413 (logged, and the rest of the body drained for a moment) for a chunked
// body over the size limit. The connection ends after either.
void RefuseMalformedBody(Poco::Net::HTTPServerResponse& response);
void RefuseChunkedBodyTooLarge(Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerResponse& response);

class DispatcherFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  DispatcherFactory(std::span<const Route> routes, bool secure) : routes_(routes), secure_(secure) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Dispatcher(routes_, secure_);
  }

 private:
  std::span<const Route> routes_;
  bool secure_;
};

}  // namespace tw::webserver
