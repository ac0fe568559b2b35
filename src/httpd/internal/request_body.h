#pragma once
// The body of a request as a handler reads it: within the size limit of the service, and with
// chunked framing checked, so that a body cut short or framed wrongly is told apart from one
// that ended properly.

#include <cstdint>
#include <istream>
#include <memory>

#include "httpd/http.h"

namespace Poco::Net {
class HTTPServerRequest;
}

namespace tw::httpd {

class RequestBody : public std::istream {
 public:
  // Reads the body of `request`, which must declare a length or chunks. A chunked body ends early,
  // with Fault() saying why, past `limit` bytes or at the first framing error.
  // `deadline` (when given) is moved on as bytes arrive, so that a body trickling in below the
  // minimum rate has its connection shut down.
  RequestBody(Poco::Net::HTTPServerRequest& request, std::int64_t limit, ReadDeadline* deadline);
  ~RequestBody() override;
  BodyFault Fault() const;
  // The body was read to its proper end: all of its declared length, or the last chunk.
  bool Complete() const;

 private:
  class Buf;
  std::unique_ptr<Buf> buf_;
};

}  // namespace tw::httpd
