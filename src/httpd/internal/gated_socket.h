#pragma once
// A connection whose request the connection gate has received whole. The worker's HTTP session
// reads through this socket as through any other, and gets the request's bytes from where the
// gate put them (memory, then a temporary file) without waiting on the client; it writes its
// reply to the client directly, through the connection's TLS session over HTTPS. POSIX only: on
// Windows connections go straight to a worker.

#ifndef _WIN32

#include <Poco/Net/StreamSocketImpl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "httpd/internal/request_body.h"
#include "httpd/internal/tls_session.h"
#include "httpd/spool_budget.h"
#include "util/error.h"

namespace tw::httpd {

// Request bytes about this many and below stay in memory; the rest of a larger request waits in
// an unnamed temporary file, which the system removes with its last descriptor.
inline constexpr std::size_t kRequestInMemory = 256 * 1024;

// The bytes of one request, in arrival order. What goes to the temporary file is taken from
// `spool`, ahead where the request declares its length, else as it comes.
class RequestBytes {
 public:
  explicit RequestBytes(SpoolBudget* spool) : spooled_(spool) {}
  ~RequestBytes();
  RequestBytes(const RequestBytes&) = delete;
  RequestBytes& operator=(const RequestBytes&) = delete;

  // Makes room for a request of `total` bytes; false when the spool has none for it now.
  bool Expect(std::int64_t total);
  // Fails when the file can't be written; NoRoom() then tells whether the spool was full.
  Result<void> Append(std::string_view bytes);
  bool NoRoom() const { return noRoom_; }
  std::int64_t Size() const { return static_cast<std::int64_t>(memory_.size()) + fileSize_; }
  // Reads on from where the last read ended; 0 at the end, -1 when the file can't be read.
  int Read(char* into, int max);

 private:
  std::string memory_;
  std::size_t memoryRead_ = 0;
  int file_ = -1;
  std::int64_t fileSize_ = 0;
  std::int64_t fileRead_ = 0;
  SpoolBudget::Share spooled_;
  bool noRoom_ = false;
};

class GatedSocketImpl : public Poco::Net::StreamSocketImpl {
 public:
  // Takes over the descriptor of an accepted connection.
  explicit GatedSocketImpl(poco_socket_t fd);
  // The connection belongs to an HTTPS listener: everything read and sent goes through `tls`.
  void StartTls(std::unique_ptr<TlsSession> tls) { tls_ = std::move(tls); }

  // What the gate hands the worker: the request, a refusal the gate already decided on, and
  // whether reads go on to the client once the request's bytes are read (a body left unread).
  void Hand(std::unique_ptr<RequestBytes> request, BodyFault fault, bool thenClient);
  BodyFault Fault() const { return fault_; }
  // The size of the request handed last, as the gate received it.
  std::int64_t RequestSize() const { return requestSize_; }
  // Bytes that arrived after the request (the start of the next one), kept for the gate.
  std::string& Ahead() { return ahead_; }

  // The connection's TLS session; null over plain HTTP.
  TlsSession* Tls() const { return tls_.get(); }

  using Poco::Net::StreamSocketImpl::receiveBytes;
  using Poco::Net::StreamSocketImpl::sendBytes;
  int receiveBytes(void* buffer, int length, int flags = 0) override;
  int sendBytes(const void* buffer, int length, int flags = 0) override;
  void close() override;

 private:
  // Sends what the TLS session has made; false when the client is gone.
  bool SendOutgoing();

  std::unique_ptr<TlsSession> tls_;
  std::unique_ptr<RequestBytes> request_;
  BodyFault fault_ = BodyFault::kNone;
  bool thenClient_ = false;
  std::int64_t requestSize_ = 0;
  std::string ahead_;
};

}  // namespace tw::httpd

#endif  // _WIN32
