#include "httpd/internal/dispatcher.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#endif
#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <optional>
#include <ostream>

#include "httpd/internal/request_framing.h"
#include "httpd/limits.h"
#include "httpd/spool_budget.h"
#include "util/log.h"
#include "util/sniff.h"

namespace tw::httpd {
namespace {

// Thrown out of the Poco handler so that Poco drops the connection without writing anything.
struct AbandonConnection : std::exception {
  const char* what() const noexcept override { return "connection abandoned after a failed handler"; }
};

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\': case '"':
    case '/': case '[': case ']': case '?': case '=': case '{': case '}':
      return false;
    default:
      return true;
  }
}

// The parser accepts more than HTTP allows (a blank inside the target, an odd version); such a
// request line is refused here before anything routes on it.
bool ValidRequestLine(const Poco::Net::HTTPServerRequest& request) {
  const std::string& method = request.getMethod();
  if (method.empty()) return false;
  for (unsigned char c : method) {
    if (!IsTokenChar(c)) return false;
  }
  const std::string& target = request.getURI();
  if (target.empty()) return false;
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const std::string& version = request.getVersion();
  return version.size() == 8 && version.starts_with("HTTP/1.") && std::isdigit(static_cast<unsigned char>(version[7]));
}

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

// A refusal whose body is its status line ("400 Bad Request"); the connection ends after it.
// The cross-origin headers a route had set go with it, so that a page that sent the request
// can read why it was refused.
// `keyword`, when given, goes in a Tarnwell-Error header.
void SendRefusal(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                 const std::string& reason, const Reply* routeReply = nullptr,
                 std::chrono::seconds retryAfter = kSpoolFullRetryAfter, std::string_view keyword = {}) {
  if (status == Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE) {
    response.set("Retry-After", std::to_string(retryAfter.count()));
  }
  if (!keyword.empty()) response.set("Tarnwell-Error", std::string(keyword));
  const std::string body = fmt::format("{} {}", static_cast<int>(status), reason);
  // The request's own version may be the garbage that made it bad.
  response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
  response.setStatusAndReason(status, reason);
  if (routeReply != nullptr) {
    for (const auto& [name, value] : routeReply->Headers()) {
      if (name.starts_with("Access-Control-")) response.set(name, value);
    }
  }
  response.set("Content-Type", "text/plain; charset=utf-8");
  response.setKeepAlive(false);
  response.setContentLength(body.size());
  response.send().write(body.data(), body.size()).flush();
}

// A reply whose header would hold a line break is never sent: whatever put the break there
// (input that reached a header) would otherwise decide the client's headers.
bool HeadersSafe(const Poco::Net::HTTPServerRequest& request, const Reply& reply) {
  for (const auto& [name, value] : reply.Headers()) {
    if (!SafeHeaderValue(name) || !SafeHeaderValue(value)) {
      log::Printf("http: refused to send header {} with a line break or NUL to {}; answered 500", log::Quote(name),
                  request.clientAddress().toString());
      return false;
    }
  }
  return true;
}

void SetStatusLine(Poco::Net::HTTPServerResponse& response, int status) {
  std::string_view reason = StatusText(status);
  if (reason.empty())
    reason = Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
  response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status), std::string(reason));
}

void Send(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, Reply& reply) {
  if (!HeadersSafe(request, reply)) {
    SendRefusal(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error");
    return;
  }
  int status = reply.Status();
  bool withBody = BodyAllowed(status);
  if (withBody && !reply.HasHeader("Content-Type") && !reply.Body().empty() && !reply.HasHeader("Content-Encoding")) {
    reply.SetHeader("Content-Type", util::DetectContentType(reply.Body()));
  }
  SetStatusLine(response, status);
  for (const auto& [name, value] : reply.Headers()) {
    if (name == "Connection" && value == "close") response.setKeepAlive(false);
    response.add(name, value);
  }
  if (!withBody) {
    response.send().flush();
    return;
  }
  response.setContentLength64(static_cast<Poco::Int64>(reply.Body().size()));
  std::ostream& out = response.send();
  if (request.getMethod() != "HEAD") out.write(reply.Body().data(), static_cast<std::streamsize>(reply.Body().size()));
  out.flush();
}

// The stream a producer writes: chunks sent and flushed one by one, straight to the client.
class ClientStream : public BodyStream {
 public:
  ClientStream(std::ostream& out, const StreamSlots& slots, ReadDeadline& sendDeadline,
               std::function<bool()> peerClosed)
      : out_(out), slots_(slots), sendDeadline_(sendDeadline), peerClosed_(std::move(peerClosed)) {}
  bool Write(std::string_view bytes) override {
    if (failed_ || slots_.Stopping()) return false;
    if (bytes.empty()) return true;  // an empty chunk would end the body
    // A send timeout on the socket would not do: a client that takes a few bytes now and then
    // restarts it with every send.
    sendDeadline_.ExpectBy(ReadDeadline::Clock::now() + kStreamSendStall);
    try {
      out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out_.flush();
    } catch (...) {
      failed_ = true;
    }
    sendDeadline_.Disarm();
    failed_ = failed_ || !out_.good();
    return !failed_;
  }
  bool Ended() const override { return failed_ || slots_.Stopping() || peerClosed_(); }

 private:
  std::ostream& out_;
  const StreamSlots& slots_;
  ReadDeadline& sendDeadline_;
  std::function<bool()> peerClosed_;
  bool failed_ = false;
};

void SendBadRequest(Poco::Net::HTTPServerResponse& response, const Reply* routeReply = nullptr) {
  SendRefusal(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Bad Request", routeReply);
}

// Refuses a request for its body (413 over the size limit, 503 for want of room). Closing on
// bytes the client is still sending would reset the connection and could take the answer with
// it, so the client is told that nothing more comes and its bytes are read on for a moment first.
void SendRefusalAndDrain(Poco::Net::StreamSocket* socket, Poco::Net::HTTPServerResponse& response,
                         Poco::Net::HTTPResponse::HTTPStatus status, const Reply* routeReply = nullptr) {
  constexpr auto kDrainTime = std::chrono::seconds(1);
  constexpr std::int64_t kDrainBytes = std::int64_t{64} << 20;
  SendRefusal(response, status, Poco::Net::HTTPResponse::getReasonForStatus(status), routeReply);
  if (socket == nullptr) return;
  try {
    socket->shutdownSend();
    socket->setReceiveTimeout(Poco::Timespan(0, 200'000));
    auto until = std::chrono::steady_clock::now() + kDrainTime;
    char buf[64 * 1024];
    std::int64_t drained = 0;
    while (drained < kDrainBytes && std::chrono::steady_clock::now() < until) {
      int n = socket->receiveBytes(buf, sizeof buf);
      if (n <= 0) break;
      drained += n;
    }
  } catch (const Poco::Exception&) {
  }
}

void SendTooLarge(Poco::Net::StreamSocket* socket, Poco::Net::HTTPServerResponse& response,
                  const Reply* routeReply = nullptr) {
  SendRefusalAndDrain(socket, response, Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE, routeReply);
}

void SendNoRoom(std::string_view client, Poco::Net::StreamSocket* socket, Poco::Net::HTTPServerResponse& response,
                const Reply* routeReply = nullptr) {
  log::Printf("http: request body from {} refused with 503: no room left for it beside the other bodies in flight",
              client);
  SendRefusalAndDrain(socket, response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, routeReply);
}

// Whether the head leaves the end of the body in doubt (see BodyFramingRules).
bool FramingInDoubt(const Poco::Net::HTTPServerRequest& request) {
  BodyFramingRules rules;
  for (const auto& [name, value] : request) rules.Add(name, value);
  return !rules.Clear();
}

// Whether the peer has closed its side of the connection. A client that left mid-request shows
// here; one that sent a further request does not.
bool PeerClosed(Poco::Net::HTTPServerRequest& request) {
  auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
  if (impl == nullptr) return false;
  poco_socket_t fd = impl->socket().impl()->sockfd();
  if (fd == POCO_INVALID_SOCKET) return true;
#ifdef POLLRDHUP
  // The end of the stream shows even behind bytes still unread (a TLS close notice).
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#else
  char c;
  if (!impl->socket().poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) return false;
  return ::recv(fd, &c, 1, MSG_PEEK) <= 0;
#endif
}

Poco::Net::StreamSocket* SocketOf(Poco::Net::HTTPServerRequest& request) {
  auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
  return impl == nullptr ? nullptr : &impl->socket();
}

// A streamed reply: its head, then whatever its producer writes, in chunks over HTTP/1.1 and to
// the end of the connection for HTTP/1.0; the connection ends with the stream. Beyond the
// server's places for streams the client is told to come back (503).
void SendStream(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, Reply& reply,
                StreamSlots& slots, ReadDeadlines& deadlines) {
  if (!HeadersSafe(request, reply)) {
    SendRefusal(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error");
    return;
  }
  Poco::Net::StreamSocket* socket = SocketOf(request);
  std::optional<StreamSlots::Slot> slot = socket != nullptr ? slots.Take(*socket) : std::nullopt;
  if (!slot) {
    log::Printf("http: stream for {} refused with 503: {} streams are open already", request.clientAddress().toString(),
                kMaxStreams);
    SendRefusal(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "Service Unavailable", &reply,
                kStreamsFullRetryAfter, "too-many-streams");
    return;
  }
  BodyProducer producer = reply.TakeProducer();
  SetStatusLine(response, reply.Status());
  for (const auto& [name, value] : reply.Headers()) response.add(name, value);
  response.setKeepAlive(false);
  if (request.getMethod() == "HEAD" || !BodyAllowed(reply.Status())) {
    response.send().flush();
    return;
  }
  if (request.getVersion() == Poco::Net::HTTPMessage::HTTP_1_1) response.setChunkedTransferEncoding(true);
  // A client that stops reading would otherwise hold the worker in a send for good.
  ReadDeadline sendDeadline(deadlines, *socket);
  sendDeadline.ExpectBy(ReadDeadline::Clock::now() + kStreamSendStall);
  std::ostream& out = response.send();
  out.flush();
  ClientStream stream(out, slots, sendDeadline, [&request] { return PeerClosed(request); });
  sendDeadline.Disarm();
  if (out.good()) producer(stream);
}

void LogTooLarge(std::string_view client, std::string_view size, std::int64_t limit = kMaxRequestBody) {
  log::Printf("http: request body from {} {} is over the limit of {} bytes; refused with 413", client, size, limit);
}

void LogTooLarge(const Poco::Net::HTTPServerRequest& request, std::string_view size,
                 std::int64_t limit = kMaxRequestBody) {
  LogTooLarge(request.clientAddress().toString(), size, limit);
}

// The route's headers, the guard where the route asks for it, then the route.
void Serve(const Route& route, const ServerOptions& options, Request& request, Reply& reply) {
  if (route.headers) route.headers(reply);
  if (route.guarded && options.guard && !options.guard(route, request, reply)) return;
  route.serve(request, reply);
}

void ReportFailure(const ServerOptions& options, const Request& request, std::string_view what) {
  if (options.onHandlerFailure) {
    options.onHandlerFailure(request, what);
  } else {
    log::Printf("http: panic serving {}: {}", request.ClientAddress(), what);
  }
}

std::string PeerOf(Poco::Net::StreamSocket& socket) {
  try {
    return socket.peerAddress().toString();
  } catch (const Poco::Exception&) {
    return {};
  }
}

}  // namespace

void RefuseMalformedBody(Poco::Net::HTTPServerResponse& response) { SendBadRequest(response); }

void RefuseChunkedBodyTooLarge(Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerResponse& response) {
  LogTooLarge(PeerOf(socket), "in chunks");
  SendTooLarge(&socket, response);
}

void RefuseBodyForNoRoom(Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerResponse& response) {
  SendNoRoom(PeerOf(socket), &socket, response);
}

void Dispatcher::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  if (!ValidRequestLine(request) || FramingInDoubt(request)) {
    SendBadRequest(response);
    return;
  }
  if (request.hasContentLength() && request.getContentLength64() > kMaxRequestBody) {
    LogTooLarge(request, "of " + std::to_string(request.getContentLength64()) + " bytes");
    SendTooLarge(SocketOf(request), response);
    return;
  }
  if (request.has("Host") && !rules_.hosts.Allows(request.get("Host"))) {
    log::Printf("http: refused a request from {} for host {}: not a name of this service (see allowed_hosts)",
                request.clientAddress().toString(), log::Quote(request.get("Host")));
    SendRefusal(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "Forbidden");
    return;
  }
  Resolution res = Resolve(request.getMethod(), request.getURI(), rules_.routes);
  switch (res.kind) {
    case Resolution::Kind::BadRequest:
      SendBadRequest(response);
      return;
    case Resolution::Kind::Options:
      response.setContentLength(0);
      response.send().flush();
      return;
    default:
      break;
  }

  Request req(request, res.path, rules_.options.secure, deadline_, &rules_.spool);
  Reply reply;
  reply.WatchClient([&request] { return PeerClosed(request); });
  try {
    switch (res.kind) {
      case Resolution::Kind::Redirect:
        reply.Redirect(req, res.location, 301);
        break;
      case Resolution::Kind::NotFound:
        reply.NotFound();
        break;
      default:
        Serve(*res.route, rules_.options, req, reply);
    }
  } catch (const Poco::Exception& e) {
    ReportFailure(rules_.options, req, e.displayText());
    throw AbandonConnection();
  } catch (const std::exception& e) {
    ReportFailure(rules_.options, req, e.what());
    throw AbandonConnection();
  } catch (...) {
    ReportFailure(rules_.options, req, "unknown failure");
    throw AbandonConnection();
  }

  auto after = reply.TakeAfterSend();
  try {
    // Where the worker reads the client itself, the next request on the connection starts where
    // this one's body ends: what the route left of it is read now, or the connection ends.
    if (deadline_ != nullptr && req.BodyProblem() == BodyFault::kNone && !req.FinishBody() &&
        req.BodyProblem() == BodyFault::kNone) {
      response.setKeepAlive(false);
    }
    // What the route made of a body that ended early can't stand as the answer.
    switch (req.BodyProblem()) {
      case BodyFault::kTooLarge:
        LogTooLarge(request,
                    request.getChunkedTransferEncoding()
                        ? std::string("in chunks")
                        : "of " + std::to_string(request.getContentLength64()) + " bytes",
                    req.BodyLimit());
        SendTooLarge(SocketOf(request), response, &reply);
        break;
      case BodyFault::kMalformed:
        SendBadRequest(response, &reply);
        break;
      case BodyFault::kNoRoom:
        SendNoRoom(request.clientAddress().toString(), SocketOf(request), response, &reply);
        break;
      case BodyFault::kNone:
        if (reply.Streaming()) {
          SendStream(request, response, reply, rules_.streams, rules_.deadlines);
        } else {
          Send(request, response, reply);
        }
    }
  } catch (...) {
    for (auto& fn : after) fn();
    throw;
  }
  for (auto& fn : after) fn();
}

}  // namespace tw::httpd
