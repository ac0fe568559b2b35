#pragma once
// A reply body written over time (live events, a long report): the route hands the reply a
// producer, and the server runs it on the request's worker once the head is sent. The body goes
// in chunks over HTTP/1.1 (to the end of the connection for HTTP/1.0), and the connection
// closes when the producer returns. Streams are few by design: each holds a worker thread for
// its whole life, so the server serves at most kMaxStreams at once and answers 503 beyond.

#include <functional>
#include <string_view>

namespace tw::httpd {

class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Sends `bytes` to the client now. False once they can't go: the client left, took nothing
  // for kStreamSendStall, or the server is stopping. The producer should then return.
  virtual bool Write(std::string_view bytes) = 0;
  // Whether the stream is over (the client closed its side, or the server is stopping), so
  // that a producer waiting for something to send can stop waiting. Never blocks.
  virtual bool Ended() const = 0;
};

// Writes the body until it has nothing more to say or the stream is over.
using BodyProducer = std::function<void(BodyStream& stream)>;

}  // namespace tw::httpd
