#include "httpd/internal/gated_socket.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tw::httpd {
namespace {

// A file in the temporary folder that has no name, so that nothing is left behind whatever
// happens to the process, and nothing else can open it.
Result<int> OpenUnnamedFile() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail(ec.message());
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without unnamed files: a named one, removed at once.
  std::string path = (dir / "tw-request-XXXXXX").string();
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return Fail("cannot create a temporary file in " + dir.string() + ": " + std::strerror(errno));
  ::unlink(path.c_str());
  return fd;
}

}  // namespace

RequestBytes::~RequestBytes() {
  if (file_ >= 0) ::close(file_);
}

bool RequestBytes::Expect(std::int64_t total) {
  if (total <= static_cast<std::int64_t>(kRequestInMemory) || spooled_.Grow(total - spooled_.Size())) return true;
  noRoom_ = true;
  return false;
}

Result<void> RequestBytes::Append(std::string_view bytes) {
  if (file_ < 0 && memory_.size() + bytes.size() <= kRequestInMemory) {
    memory_.append(bytes);
    return {};
  }
  auto size = static_cast<std::int64_t>(bytes.size());
  if (fileSize_ + size > spooled_.Size() && !spooled_.Grow(fileSize_ + size - spooled_.Size())) {
    noRoom_ = true;
    return Fail("no room left for request bodies in the temporary folder");
  }
  if (file_ < 0) {
    auto fd = OpenUnnamedFile();
    if (!fd) return std::unexpected(fd.error());
    file_ = *fd;
  }
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(file_, bytes.data(), bytes.size(), fileSize_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(std::string("writing a request to a temporary file: ") + std::strerror(errno));
    fileSize_ += n;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

int RequestBytes::Read(char* into, int max) {
  if (memoryRead_ < memory_.size()) {
    auto n = std::min<std::size_t>(static_cast<std::size_t>(max), memory_.size() - memoryRead_);
    std::memcpy(into, memory_.data() + memoryRead_, n);
    memoryRead_ += n;
    return static_cast<int>(n);
  }
  if (fileRead_ >= fileSize_) return 0;
  auto want = static_cast<std::size_t>(std::min<std::int64_t>(max, fileSize_ - fileRead_));
  ssize_t n;
  do {
    n = ::pread(file_, into, want, fileRead_);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return -1;
  fileRead_ += n;
  return static_cast<int>(n);
}

GatedSocketImpl::GatedSocketImpl(poco_socket_t fd) : Poco::Net::StreamSocketImpl(fd) {}

void GatedSocketImpl::Hand(std::unique_ptr<RequestBytes> request, BodyFault fault, bool thenClient) {
  requestSize_ = request ? request->Size() : 0;
  request_ = std::move(request);
  fault_ = fault;
  thenClient_ = thenClient;
}

int GatedSocketImpl::receiveBytes(void* buffer, int length, int flags) {
  if (request_) {
    int n = request_->Read(static_cast<char*>(buffer), length);
    if (n < 0) throw Poco::IOException("cannot read the request back from its temporary file");
    if (n > 0) return n;
    request_.reset();
    // The end of the request: a worker never waits on the client for more.
    if (!thenClient_) return 0;
  }
  if (!thenClient_) return 0;
  if (!tls_) return Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
  // Over TLS: decrypt what the session holds, else wait for more ciphertext.
  char ciphertext[16 * 1024];
  while (true) {
    int n = tls_->Read(static_cast<char*>(buffer), length);
    if (!SendOutgoing()) return 0;
    if (n != 0) return std::max(n, 0);
    int got = Poco::Net::StreamSocketImpl::receiveBytes(ciphertext, sizeof ciphertext, flags);
    if (got <= 0) return got;
    tls_->Take(std::string_view(ciphertext, static_cast<std::size_t>(got)));
  }
}

int GatedSocketImpl::sendBytes(const void* buffer, int length, int flags) {
  if (!tls_) return Poco::Net::StreamSocketImpl::sendBytes(buffer, length, flags);
  if (!tls_->Write(std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(length))) ||
      !SendOutgoing()) {
    throw Poco::IOException("cannot send to the client over TLS");
  }
  return length;
}

bool GatedSocketImpl::SendOutgoing() {
  while (true) {
    std::string_view out = tls_->Outgoing();
    if (out.empty()) return true;
    int n = Poco::Net::StreamSocketImpl::sendBytes(out.data(),
                                                   static_cast<int>(std::min<std::size_t>(out.size(), 1 << 20)));
    if (n <= 0) return false;
    tls_->Sent(static_cast<std::size_t>(n));
  }
}

void GatedSocketImpl::close() {
  if (tls_ && sockfd() != POCO_INVALID_SOCKET) {
    // The close notice, if the socket takes it at once: the reply's length already told the
    // client where it ends.
    tls_->Close();
    std::string_view out = tls_->Outgoing();
    if (!out.empty()) {
      [[maybe_unused]] auto sent = ::send(sockfd(), out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
  }
  Poco::Net::StreamSocketImpl::close();
}

}  // namespace tw::httpd

#endif  // _WIN32
