#pragma once
// Where one request ends among the bytes of a connection, found as they arrive: the request head
// up to its blank line, then the body by its declared length or its chunked framing. The
// connection gate feeds it whatever the socket gives, so that a worker is handed a request only
// once all of it is there. The rules follow those the server applies when it reads the same
// bytes, so both agree on where the request ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "httpd/internal/request_body.h"

namespace tw::httpd {

// Request heads longer than this are refused; browsers send a few kilobytes.
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Chunked framing: the size line (with extensions) and all trailer lines together.
inline constexpr std::size_t kMaxChunkLine = 4096;
inline constexpr std::size_t kMaxChunkTrailer = 16 * 1024;

// The size of a chunk from its size line (without the line end): hexadecimal digits, then
// optional extensions after ";". nullopt when it is not one.
std::optional<std::int64_t> ParseChunkSize(std::string_view line);

class RequestFraming {
 public:
  enum class Stage { kHead, kBody, kComplete };

  // `bodyLimit`: a chunked body past this many bytes of data is a fault (kTooLarge).
  explicit RequestFraming(std::int64_t bodyLimit);

  // Takes the next bytes of the connection and returns how many of them belong to this request:
  // all of them until it is complete or at fault, then none.
  std::size_t Feed(std::string_view bytes);

  Stage GetStage() const { return stage_; }
  // The request can go to a worker: complete, or refused for a fault.
  bool Done() const { return stage_ == Stage::kComplete || fault_ != BodyFault::kNone; }
  // kMalformed: the head is too long or its length fields contradict each other, or the chunked
  // framing is broken; kTooLarge: a chunked body went over the limit.
  BodyFault Fault() const { return fault_; }
  // The head is complete and the client waits for "100 Continue" before it sends the body.
  bool ExpectsContinue() const { return expectContinue_; }
  // The declared length is over the limit: the request is handed on after its head, and the
  // body is left in the socket for the refusal to deal with.
  bool BodyLeftUnread() const { return bodyLeftUnread_; }
  // Bytes of body data received so far (without chunk framing).
  std::int64_t BodyBytes() const { return bodyBytes_; }

 private:
  enum class Chunk { kSizeLine, kData, kDataEnd, kTrailer };

  std::size_t FeedHead(std::string_view bytes);
  std::size_t FeedChunked(std::string_view bytes);
  void ReadHeadFields();
  void Fail(BodyFault why) { fault_ = why; }

  std::int64_t limit_;
  Stage stage_ = Stage::kHead;
  BodyFault fault_ = BodyFault::kNone;
  bool expectContinue_ = false;
  bool bodyLeftUnread_ = false;
  bool chunked_ = false;
  std::string head_;
  std::int64_t bodyBytes_ = 0;
  std::int64_t left_ = 0;  // of the declared length, or of the current chunk
  Chunk chunk_ = Chunk::kSizeLine;
  std::string line_;  // the chunk framing line being read
  std::size_t trailerSeen_ = 0;
};

}  // namespace tw::httpd
