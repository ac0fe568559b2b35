#include "httpd/internal/request_framing.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "httpd/internal/hex_digit.h"

namespace tw::httpd {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A declared body length: decimal digits only.
std::optional<std::int64_t> ParseLength(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::int64_t> ParseChunkSize(std::string_view line) {
  line = line.substr(0, line.find(';'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty() || line.size() > 15) return std::nullopt;  // 15 digits always fit
  std::int64_t size = 0;
  for (char c : line) {
    int d = HexValue(c);
    if (d < 0) return std::nullopt;
    size = size * 16 + d;
  }
  return size;
}

RequestFraming::RequestFraming(std::int64_t bodyLimit) : limit_(bodyLimit) {}

std::size_t RequestFraming::Feed(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && !Done()) {
    std::string_view rest = bytes.substr(used);
    if (stage_ == Stage::kHead) {
      used += FeedHead(rest);
    } else if (chunked_) {
      used += FeedChunked(rest);
    } else {
      auto n = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(rest.size())));
      left_ -= static_cast<std::int64_t>(n);
      bodyBytes_ += static_cast<std::int64_t>(n);
      used += n;
      if (left_ == 0) stage_ = Stage::kComplete;
    }
  }
  return used;
}

// The head ends with an empty line; like the server's parser, blank lines before the request
// line are skipped and bare line feeds end lines.
std::size_t RequestFraming::FeedHead(std::string_view bytes) {
  std::size_t i = 0;
  for (; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (head_.empty() && IsSpace(c)) continue;
    head_ += c;
    if (c == '\n' && (head_.ends_with("\n\n") || head_.ends_with("\n\r\n"))) {
      ReadHeadFields();
      return i + 1;
    }
    if (head_.size() > kMaxRequestHead) {
      Fail(BodyFault::kMalformed);
      return i + 1;
    }
  }
  return i;
}

// The fields that say whether and how a body follows.
void RequestFraming::ReadHeadFields() {
  std::string_view head(head_);
  std::optional<std::string_view> expect;
  BodyFramingRules body;
  bool first = true;
  while (!head.empty()) {
    auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::exchange(first, false) || line.empty()) continue;
    // A folded line continues the field above, which readers join in different ways.
    if (line.front() == ' ' || line.front() == '\t') return Fail(BodyFault::kMalformed);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    // "Content-Length : 5" is a field of another name to one reader and the length to the next.
    if (name.find_first_of(" \t") != std::string_view::npos) return Fail(BodyFault::kMalformed);
    std::string_view value = TrimSpace(line.substr(colon + 1));
    if (SameName(name, "Expect")) {
      if (!expect) expect = value;
    } else {
      body.Add(name, value);
    }
  }
  if (!body.Clear()) return Fail(BodyFault::kMalformed);
  chunked_ = body.Chunked();
  bool wantsContinue = expect && SameName(*expect, "100-continue");
  if (chunked_) {
    stage_ = Stage::kBody;
    expectContinue_ = wantsContinue;
    return;
  }
  std::optional<std::int64_t> length = body.Length();
  declared_ = length;
  if (!length || *length == 0) {
    stage_ = Stage::kComplete;
    return;
  }
  if (*length > limit_) {
    bodyLeftUnread_ = true;
    stage_ = Stage::kComplete;
    return;
  }
  left_ = *length;
  stage_ = Stage::kBody;
  expectContinue_ = wantsContinue;
}

void BodyFramingRules::Add(std::string_view name, std::string_view value) {
  if (name.find_first_of(" \t") != std::string_view::npos) {
    doubt_ = true;
    return;
  }
  value = TrimSpace(value);
  if (SameName(name, "Content-Length")) {
    auto n = ParseLength(value);
    if (!n || (length_ && *length_ != *n)) doubt_ = true;
    if (n) length_ = n;
  } else if (SameName(name, "Transfer-Encoding")) {
    // One coding, "chunked", named once: a list or a second field is another reader's chunking.
    if (sawCoding_ || !SameName(value, "chunked")) doubt_ = true;
    sawCoding_ = true;
    chunked_ = true;
  } else {
    return;
  }
  if (length_ && sawCoding_) doubt_ = true;
}

std::size_t RequestFraming::FeedChunked(std::string_view bytes) {
  if (chunk_ == Chunk::kData) {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(bytes.size())));
    left_ -= static_cast<std::int64_t>(n);
    bodyBytes_ += static_cast<std::int64_t>(n);
    if (left_ == 0) chunk_ = Chunk::kDataEnd;
    return n;
  }
  // A framing line, one byte at a time: they are a few bytes long.
  char c = bytes.front();
  if (c != '\n') {
    line_ += c;
    std::size_t max = chunk_ == Chunk::kSizeLine  ? kMaxChunkLine
                      : chunk_ == Chunk::kDataEnd ? 0
                                                  : kMaxChunkTrailer - trailerSeen_;
    if (line_.size() > max + 1) Fail(BodyFault::kMalformed);  // room for the CR of the line end
    return 1;
  }
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  std::string line = std::exchange(line_, {});
  switch (chunk_) {
    case Chunk::kSizeLine: {
      auto size = line.size() <= kMaxChunkLine ? ParseChunkSize(line) : std::nullopt;
      if (!size) {
        Fail(BodyFault::kMalformed);
      } else if (*size == 0) {
        chunk_ = Chunk::kTrailer;
      } else if (*size > limit_ - bodyBytes_) {
        Fail(BodyFault::kTooLarge);
      } else {
        left_ = *size;
        chunk_ = Chunk::kData;
      }
      break;
    }
    case Chunk::kDataEnd:
      if (line.empty()) {
        chunk_ = Chunk::kSizeLine;
      } else {
        Fail(BodyFault::kMalformed);
      }
      break;
    case Chunk::kTrailer:
      if (line.empty()) {
        stage_ = Stage::kComplete;
      } else if (line.size() > kMaxChunkTrailer - trailerSeen_ || line.size() + 2 > kMaxChunkTrailer - trailerSeen_) {
        Fail(BodyFault::kMalformed);
      } else {
        trailerSeen_ += line.size() + 2;
      }
      break;
    case Chunk::kData:
      break;
  }
  return 1;
}

}  // namespace tw::httpd
