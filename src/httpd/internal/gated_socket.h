#pragma once
// A plain-HTTP connection whose request the connection gate has received whole. The worker's
// HTTP session reads through this socket as through any other, and gets the request's bytes from
// where the gate put them (memory, then a temporary file) without waiting on the client; it
// writes its reply to the client directly. POSIX only: on Windows connections go straight to a
// worker.

#ifndef _WIN32

#include <Poco/Net/StreamSocketImpl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"
#include "httpd/internal/request_body.h"

namespace tw::httpd {

// Request bytes about this many and below stay in memory; the rest of a larger request waits in
// an unnamed temporary file, which the system removes with its last descriptor.
inline constexpr std::size_t kRequestInMemory = 256 * 1024;

// The bytes of one request, in arrival order.
class RequestBytes {
 public:
  RequestBytes() = default;
  ~RequestBytes();
  RequestBytes(const RequestBytes&) = delete;
  RequestBytes& operator=(const RequestBytes&) = delete;

  Result<void> Append(std::string_view bytes);
  std::int64_t Size() const { return static_cast<std::int64_t>(memory_.size()) + fileSize_; }
  // Reads on from where the last read ended; 0 at the end, -1 when the file can't be read.
  int Read(char* into, int max);

 private:
  std::string memory_;
  std::size_t memoryRead_ = 0;
  int file_ = -1;
  std::int64_t fileSize_ = 0;
  std::int64_t fileRead_ = 0;
};

class GatedSocketImpl : public Poco::Net::StreamSocketImpl {
 public:
  // Takes over the descriptor of an accepted connection.
  explicit GatedSocketImpl(poco_socket_t fd);

  // What the gate hands the worker: the request, a refusal the gate already decided on, and
  // whether reads go on to the client once the request's bytes are read (a body left unread).
  void Hand(std::unique_ptr<RequestBytes> request, BodyFault fault, bool thenClient);
  BodyFault Fault() const { return fault_; }
  // Bytes that arrived after the request (the start of the next one), kept for the gate.
  std::string& Ahead() { return ahead_; }

  using Poco::Net::StreamSocketImpl::receiveBytes;
  int receiveBytes(void* buffer, int length, int flags = 0) override;

 private:
  std::unique_ptr<RequestBytes> request_;
  BodyFault fault_ = BodyFault::kNone;
  bool thenClient_ = false;
  std::string ahead_;
};

}  // namespace tw::httpd

#endif  // _WIN32
