#include "httpd/internal/gated_socket.h"

#ifndef _WIN32

#include <fcntl.h>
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

Result<void> RequestBytes::Append(std::string_view bytes) {
  if (file_ < 0 && memory_.size() + bytes.size() <= kRequestInMemory) {
    memory_.append(bytes);
    return {};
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
  return Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
}

}  // namespace tw::httpd

#endif  // _WIN32
