#pragma once
// One server-side TLS connection driven by hand: ciphertext goes in as it arrives and comes out
// as it is made, through memory buffers, and the socket stays with the caller. So the connection
// gate can run the handshake and read requests without blocking, and the worker that answers
// sends through the same session.

#include <openssl/ssl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::httpd {

class TlsSession {
 public:
  enum class Progress { kDone, kMore, kFailed };

  explicit TlsSession(SSL_CTX* context);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Ciphertext that arrived from the client.
  void Take(std::string_view ciphertext);
  // Moves the handshake on with what has arrived; kDone once it is complete.
  Progress Handshake();
  bool Established() const { return established_; }
  // Decrypts into `into`: the number of bytes, 0 when more ciphertext is needed, -1 when the
  // client closed the session or the stream is broken.
  int Read(char* into, int max);
  // Encrypts `plain`; the ciphertext waits in Outgoing(). False when the session is broken.
  bool Write(std::string_view plain);
  // Says goodbye to the client (a close notice, in Outgoing()).
  void Close();
  // Ciphertext waiting to be sent, and how much of it was.
  std::string_view Outgoing();
  void Sent(std::size_t bytes);

 private:
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  bool established_ = false;
  std::string pending_;
  std::size_t pendingSent_ = 0;
};

}  // namespace tw::httpd
