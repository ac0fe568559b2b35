#pragma once
// The request handler that every connection's requests pass through.

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <span>

#include "httpd/host_check.h"
#include "httpd/internal/connection_gate.h"
#include "httpd/internal/stream_slots.h"
#include "httpd/router.h"
#include "httpd/server.h"

namespace tw::httpd {

// What every dispatcher of one server shares: the routes, the options, the Host rule, the
// room on disk for bodies in flight, the places for streamed replies and the connections' deadlines.
struct DispatchRules {
  DispatchRules(std::vector<Route> routes, ServerOptions options, SpoolBudget& spool, StreamSlots& streams,
                ReadDeadlines& deadlines)
      : routes(std::move(routes)),
        options(std::move(options)),
        hosts(this->options.hostNames),
        spool(spool),
        streams(streams),
        deadlines(deadlines) {}
  std::vector<Route> routes;
  ServerOptions options;
  HostCheck hosts;
  SpoolBudget& spool;
  StreamSlots& streams;
  // Also bound a stream's sends: a client that takes nothing for a while is cut off.
  ReadDeadlines& deadlines;
};

// Validates the request line and the fields that frame the body, refuses a Host that is not one
// of the service's names, resolves the target against the routes (301s, 400s), runs the route
// behind the server's guard, gives a reply without Content-Type the sniffed type of its body, and
// sends it (or, for a streamed reply, sends its head and runs its producer). A route that throws is reported to the
// server's failure hook and its connection is closed without a reply.
class Dispatcher : public Poco::Net::HTTPRequestHandler {
 public:
  // `deadline` is the connection's read deadline where a worker reads the request itself; null
  // where the gate has read it whole.
  Dispatcher(const DispatchRules& rules, ReadDeadline* deadline) : rules_(rules), deadline_(deadline) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  const DispatchRules& rules_;
  ReadDeadline* deadline_;
};

// Refusals of a request for its body, sent in place of anything a route would answer: 400 for
// broken framing, 413 for a chunked body over the size limit, 503 with Retry-After when the
// temporary files of the bodies in flight have no room for it (both logged, and the rest of the
// body drained for a moment). The connection ends after each.
void RefuseMalformedBody(Poco::Net::HTTPServerResponse& response);
void RefuseChunkedBodyTooLarge(Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerResponse& response);
void RefuseBodyForNoRoom(Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerResponse& response);

}  // namespace tw::httpd
