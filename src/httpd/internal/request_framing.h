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

// Where the head says the body ends, under the rules both listeners apply: at most one length
// (repeats must agree), written in decimal digits alone; "chunked" as the only transfer coding and
// never beside a length. Anything else leaves the end of the body in doubt, and a request whose
// body's end is in doubt is refused, since a server and a proxy in front of it could otherwise
// read different requests out of the same bytes.
class BodyFramingRules {
 public:
  // Takes one header field of the request; fields that say nothing of the body are ignored.
  void Add(std::string_view name, std::string_view value);
  // The head says for sure where the body ends.
  bool Clear() const { return !doubt_; }
  bool Chunked() const { return chunked_; }
  // The declared length; nullopt when there is none (or the body is chunked).
  std::optional<std::int64_t> Length() const { return chunked_ ? std::nullopt : length_; }

 private:
  bool doubt_ = false;
  bool chunked_ = false;
  bool sawCoding_ = false;
  std::optional<std::int64_t> length_;
};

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
  // kMalformed: the head is too long, folds a line, puts blanks before a field's colon or leaves
  // the end of the body in doubt (see BodyFramingRules), or the chunked framing is broken;
  // kTooLarge: a chunked body went over the limit.
  BodyFault Fault() const { return fault_; }
  // The head is complete and the client waits for "100 Continue" before it sends the body.
  bool ExpectsContinue() const { return expectContinue_; }
  // The declared length is over the limit: the request is handed on after its head, and the
  // body is left in the socket for the refusal to deal with.
  bool BodyLeftUnread() const { return bodyLeftUnread_; }
  // Bytes of body data received so far (without chunk framing).
  std::int64_t BodyBytes() const { return bodyBytes_; }
  // Once the head is complete: its size, and the length it declares for the body (nullopt when
  // the body comes in chunks or there is none).
  std::size_t HeadBytes() const { return head_.size(); }
  std::optional<std::int64_t> DeclaredLength() const { return declared_; }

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
  std::optional<std::int64_t> declared_;
  std::int64_t left_ = 0;  // of the declared length, or of the current chunk
  Chunk chunk_ = Chunk::kSizeLine;
  std::string line_;  // the chunk framing line being read
  std::size_t trailerSeen_ = 0;
};

}  // namespace tw::httpd
