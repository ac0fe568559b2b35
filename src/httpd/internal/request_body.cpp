#include "httpd/internal/request_body.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>

#include <algorithm>
#include <optional>
#include <streambuf>
#include <string>

#include "httpd/internal/connection_gate.h"
#include "httpd/limits.h"
#include "httpd/internal/request_framing.h"

namespace tw::httpd {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::int64_t kChunkStep = 4 * 1024;

}  // namespace

// The server's own chunked reader ends a malformed body quietly, as if it were complete, so
// chunks are decoded here. Bytes come from the connection's session through fixed-length reads
// of exactly what each step needs: nothing past the body is taken from the session, and a
// request that follows on the connection is read as usual.
class RequestBody::Buf : public std::streambuf {
 public:
  Buf(Poco::Net::HTTPServerRequest& request, std::int64_t limit, ReadDeadline* deadline)
      : limit_(limit), deadline_(deadline) {
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (request.getChunkedTransferEncoding() && impl != nullptr) {
      session_ = &impl->session();
    } else {
      plain_ = &request.stream();
      declared_ = request.hasContentLength() ? request.getContentLength64() : 0;
    }
  }

  BodyFault fault = BodyFault::kNone;

  bool Complete() const { return plain_ ? received_ == declared_ : done_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Where a worker reads the body from the client itself (HTTPS, Windows), the connection is
    // shut down while this read waits if the body has come slower than the minimum average rate.
    if (!started_) {
      started_ = true;
      start_ = ReadDeadline::Clock::now();
    }
    if (deadline_) {
      deadline_->ExpectBy(start_ + kBodyRateGrace + std::chrono::milliseconds((received_ + 1) * 1000 / kMinBodyRate));
    }
    std::streamsize n = plain_ ? ReadPlain() : ReadChunked();
    if (deadline_) deadline_->Disarm();
    received_ += std::max<std::streamsize>(n, 0);
    if (n <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  // What one read of the connection brought, so that the deadline moves on with every arrival
  // and not only once a whole buffer has come.
  std::streamsize ReadPlain() {
    std::streambuf& in = *plain_->rdbuf();
    try {
      if (in.sgetc() == traits_type::eof()) return 0;
      std::streamsize ready = std::max<std::streamsize>(in.in_avail(), 1);
      return in.sgetn(buffer_, std::min<std::streamsize>(ready, sizeof buffer_));
    } catch (const Poco::Exception&) {
      return 0;
    } catch (const std::exception&) {
      return 0;
    }
  }

  std::streamsize ReadChunked() {
    if (done_ || fault != BodyFault::kNone) return 0;
    try {
      if (left_ == 0) {
        auto size = ReadChunkSize();
        if (!size) return Fail(BodyFault::kMalformed);
        if (*size == 0) {
          if (!ReadTrailer()) return Fail(BodyFault::kMalformed);
          done_ = true;
          return 0;
        }
        if (*size > limit_ - total_) return Fail(BodyFault::kTooLarge);
        left_ = *size;
      }
      // Read from the client itself: small steps, so that the deadline moves on as bytes come.
      std::int64_t step = deadline_ ? kChunkStep : static_cast<std::int64_t>(sizeof buffer_);
      auto want = static_cast<std::streamsize>(std::min<std::int64_t>(left_, step));
      Poco::Net::HTTPFixedLengthInputStream in(*session_, want);
      in.read(buffer_, want);
      std::streamsize got = in.gcount();
      if (got != want) return Fail(BodyFault::kMalformed);  // the client stopped mid-chunk
      left_ -= got;
      total_ += got;
      if (left_ == 0 && !ReadLineEnd()) return Fail(BodyFault::kMalformed);
      return got;
    } catch (const Poco::Exception&) {
      return Fail(BodyFault::kMalformed);
    }
  }

  std::streamsize Fail(BodyFault why) {
    fault = why;
    return 0;
  }

  std::optional<char> Get() {
    Poco::Net::HTTPFixedLengthInputStream in(*session_, 1);
    char c = 0;
    if (!in.get(c)) return std::nullopt;
    return c;
  }

  // One line of the chunked framing without its line end (CR LF, or a bare LF).
  std::optional<std::string> ReadLine(std::size_t max) {
    std::string line;
    while (line.size() <= max + 1) {  // room for the CR of the line end
      auto c = Get();
      if (!c) return std::nullopt;
      if (*c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max) return std::nullopt;
        return line;
      }
      line += *c;
    }
    return std::nullopt;
  }

  bool ReadLineEnd() {
    auto line = ReadLine(0);
    return line && line->empty();
  }

  std::optional<std::int64_t> ReadChunkSize() {
    auto line = ReadLine(kMaxChunkLine);
    if (!line) return std::nullopt;
    return ParseChunkSize(*line);
  }

  bool ReadTrailer() {
    std::size_t seen = 0;
    while (true) {
      auto line = ReadLine(kMaxChunkTrailer - seen);
      if (!line) return false;
      if (line->empty()) return true;
      if (line->size() + 2 > kMaxChunkTrailer - seen) return false;
      seen += line->size() + 2;
    }
  }

  std::int64_t limit_;
  bool started_ = false;
  ReadDeadline* deadline_;
  ReadDeadline::Clock::time_point start_{};
  std::int64_t received_ = 0;
  std::int64_t declared_ = 0;
  std::int64_t total_ = 0;
  std::int64_t left_ = 0;  // of the current chunk
  bool done_ = false;
  Poco::Net::HTTPServerSession* session_ = nullptr;
  std::istream* plain_ = nullptr;
  char buffer_[kBufferSize];
};

RequestBody::RequestBody(Poco::Net::HTTPServerRequest& request, std::int64_t limit, ReadDeadline* deadline)
    : std::istream(nullptr), buf_(std::make_unique<Buf>(request, limit, deadline)) {
  rdbuf(buf_.get());
}

RequestBody::~RequestBody() = default;

BodyFault RequestBody::Fault() const { return buf_->fault; }

bool RequestBody::Complete() const { return buf_->Complete(); }

}  // namespace tw::httpd
