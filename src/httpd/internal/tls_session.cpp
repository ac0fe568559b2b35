#include "httpd/internal/tls_session.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace tw::httpd {

TlsSession::TlsSession(SSL_CTX* context) : ssl_(SSL_new(context)) {
  if (ssl_ == nullptr) throw std::runtime_error("cannot create a TLS session");
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (in_ == nullptr || out_ == nullptr) {
    BIO_free(in_);
    BIO_free(out_);
    SSL_free(ssl_);
    throw std::runtime_error("cannot create a TLS session");
  }
  // An empty input buffer means "wait for more", not the end of the stream.
  BIO_set_mem_eof_return(in_, -1);
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_accept_state(ssl_);
  // Connections that wait for their next request keep no read buffers.
  SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

void TlsSession::Take(std::string_view ciphertext) {
  while (!ciphertext.empty()) {
    int n = BIO_write(in_, ciphertext.data(), static_cast<int>(std::min<std::size_t>(ciphertext.size(), INT_MAX)));
    if (n <= 0) break;
    ciphertext.remove_prefix(static_cast<std::size_t>(n));
  }
}

TlsSession::Progress TlsSession::Handshake() {
  if (established_) return Progress::kDone;
  // The error queue belongs to the thread and outlives the call: whatever this session left there
  // would be taken for the next TLS call's failure.
  ERR_clear_error();
  int r = SSL_do_handshake(ssl_);
  if (r == 1) {
    established_ = true;
    return Progress::kDone;
  }
  int error = SSL_get_error(ssl_, r);
  ERR_clear_error();
  return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? Progress::kMore : Progress::kFailed;
}

int TlsSession::Read(char* into, int max) {
  ERR_clear_error();
  int n = SSL_read(ssl_, into, max);
  if (n > 0) return n;
  int error = SSL_get_error(ssl_, n);
  ERR_clear_error();
  return error == SSL_ERROR_WANT_READ ? 0 : -1;
}

bool TlsSession::Write(std::string_view plain) {
  while (!plain.empty()) {
    ERR_clear_error();
    int n = SSL_write(ssl_, plain.data(), static_cast<int>(std::min<std::size_t>(plain.size(), INT_MAX)));
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    plain.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TlsSession::Close() {
  ERR_clear_error();
  if (established_) SSL_shutdown(ssl_);
  ERR_clear_error();
}

std::string_view TlsSession::Outgoing() {
  char buffer[16 * 1024];
  int n;
  while ((n = BIO_read(out_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<std::size_t>(n));
  return std::string_view(pending_).substr(pendingSent_);
}

void TlsSession::Sent(std::size_t bytes) {
  pendingSent_ += bytes;
  if (pendingSent_ >= pending_.size()) {
    pending_.clear();
    pendingSent_ = 0;
  }
}

}  // namespace tw::httpd
