#pragma once
// The body of a request as a handler reads it: within the size limit of the service, and with
// chunked framing checked, so that a body cut short or framed wrongly is told apart from one
// that ended properly.

#include <cstdint>
#include <istream>
#include <memory>

namespace Poco::Net {
class HTTPServerRequest;
}

namespace tw::webserver {

enum class BodyFault { kNone, kTooLarge, kMalformed };

class RequestBody : public std::istream {
 public:
  // Reads the body of `request`, which must declare a length or chunks. A chunked body ends early,
  // with Fault() saying why, past `limit` bytes or at the first framing error.
  RequestBody(Poco::Net::HTTPServerRequest& request, std::int64_t limit);
  ~RequestBody() override;
  BodyFault Fault() const;

 private:
  class Buf;
  std::unique_ptr<Buf> buf_;
};

}  // namespace tw::webserver
