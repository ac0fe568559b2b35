#pragma once
// The request and reply that route handlers see. The router has already cleaned and
// percent-decoded the path; a handler fills the Reply, which the server sends when the handler
// returns (so that a reply without a Content-Type can be sniffed from its body).

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpd/body_stream.h"
#include "httpd/limits.h"

namespace Poco::Net {
class HTTPServerRequest;
}

namespace tw::httpd {

class RequestBody;
class ReadDeadline;
class SpoolBudget;

// Why a request's body could not be used: over the size limit, framed wrongly, or no room to
// hold it now (the temporary files of the bodies in flight are at their cap).
enum class BodyFault { kNone, kTooLarge, kMalformed, kNoRoom };

class Request {
 public:
  // `deadline`, when given, is the connection's read deadline, which the body reader keeps
  // moving while the body arrives at an acceptable rate. `spool`, when given, is the room on disk
  // that uploads spilled to temporary files take from.
  Request(Poco::Net::HTTPServerRequest& http, std::string path, bool secure, ReadDeadline* deadline = nullptr,
          SpoolBudget* spool = nullptr);
  ~Request();

  const std::string& Method() const;
  // The cleaned, percent-decoded path ("/printer/Zebra ZP450").
  const std::string& Path() const { return path_; }
  // The request target as the client sent it ("/printer/Zebra%20ZP450?x=1").
  const std::string& RawURI() const;
  // The part after "?", undecoded; "" when there is none.
  std::string RawQuery() const;
  // The first value of a header field; "" when absent.
  std::string Header(std::string_view name) const;
  // The value of a cookie; nullopt when the request does not carry it.
  std::optional<std::string> Cookie(std::string_view name) const;
  // The request body, read as it arrives. A request that declares neither a length nor chunks
  // has an empty body (the connection stays usable for the next request). A chunked body over
  // the size limit or framed wrongly ends early, and BodyProblem() says so.
  std::istream& Body();
  // Refuses the body on behalf of a route (a lower size limit of its own, a form past the
  // reader's limits, no room for an upload): the route then prints nothing of the request, and
  // the server answers 413, 400 or 503 in place of the route's reply and closes the connection.
  void RefuseBody(BodyFault why, std::int64_t limit);
  BodyFault BodyProblem() const;
  // The size limit that a kTooLarge problem went over.
  std::int64_t BodyLimit() const { return limit_; }
  // "ip:port" of the client.
  std::string ClientAddress() const;
  // The client's IP address alone.
  std::string ClientHost() const;
  // Whether the request came over the HTTPS listener.
  bool Secure() const { return secure_; }
  // The room on disk for bodies in flight; null when unlimited.
  SpoolBudget* Spool() const { return spool_; }
  // Reads what the route left of the body, so that the connection can carry the next request;
  // false when the body did not end properly (the connection must then close).
  bool FinishBody();
  Poco::Net::HTTPServerRequest& Http() { return http_; }

 private:
  Poco::Net::HTTPServerRequest& http_;
  std::string path_;
  bool secure_;
  std::istringstream noBody_;
  std::unique_ptr<RequestBody> body_;
  ReadDeadline* deadline_;
  SpoolBudget* spool_;
  BodyFault refused_ = BodyFault::kNone;
  std::int64_t limit_;
};

class Reply {
 public:
  // Sets a header, replacing any earlier value of that name (names compare without case).
  void SetHeader(std::string_view name, std::string value);
  // Adds a further value (Set-Cookie).
  void AddHeader(std::string_view name, std::string value);
  void DelHeader(std::string_view name);
  // The first value of a header; "" when not set.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;

  // The status line; the first call wins, like a written header. Default 200.
  void SetStatus(int code);
  void Write(std::string_view bytes);

  // A redirect to `location` with `code` (301, 302). For GET and HEAD requests without a
  // Content-Type yet, a short HTML body names the target, as browsers expect.
  void Redirect(const Request& request, std::string_view location, int code);
  // A plain-text error reply: `text` plus a line feed, "text/plain; charset=utf-8", nosniff.
  void Error(std::string_view text, int code);
  // The standard 404 reply: "404 page not found".
  void NotFound();

  // Whether the client has closed its connection: work done only for it can stop. Never blocks.
  bool ClientGone() const { return clientGone_ && clientGone_(); }
  void WatchClient(std::function<bool()> gone) { clientGone_ = std::move(gone); }

  // Answers with a body written over time by `producer` (body_stream.h) in place of Write()'s;
  // the headers and status set here go with it. The route returns at once; the server runs the
  // producer after sending the head.
  void StreamBody(BodyProducer producer) { producer_ = std::move(producer); }
  bool Streaming() const { return static_cast<bool>(producer_); }
  BodyProducer TakeProducer() { return std::move(producer_); }

  // Runs `fn` once the reply has been sent and flushed to the client (or sending failed).
  void AfterSend(std::function<void()> fn) { afterSend_.push_back(std::move(fn)); }
  std::vector<std::function<void()>> TakeAfterSend() { return std::move(afterSend_); }

  int Status() const { return status_; }
  bool StatusSet() const { return statusSet_; }
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
  const std::string& Body() const { return body_; }
  std::string& MutableBody() { return body_; }

 private:
  int status_ = 200;
  bool statusSet_ = false;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  std::vector<std::function<void()>> afterSend_;
  std::function<bool()> clientGone_;
  BodyProducer producer_;
};

// Whether a header value can be sent as it is: CR and LF would end the header early and let the
// rest of the value make headers of its own; NUL is cut short by some clients.
bool SafeHeaderValue(std::string_view value);

// Go's status texts for the codes the service uses ("Moved Permanently", "Found", ...).
std::string_view StatusText(int code);

}  // namespace tw::httpd
