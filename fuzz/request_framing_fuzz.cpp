// Connection bytes through the gate's request framing, which decides where a request ends
// before any worker sees it. The first input byte picks how the rest is cut into reads; the
// outcome (where the request ends, its fault, the body's size) must be the same as when all of
// it arrives at once, and a chunked body never counts past the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "httpd/internal/request_framing.h"

using tw::httpd::RequestFraming;

namespace {

constexpr std::int64_t kLimit = 4096;

struct Outcome {
  std::size_t used = 0;
  bool done = false;
  tw::httpd::BodyFault fault{};
  std::int64_t bodyBytes = 0;
  bool expectsContinue = false;
  bool leftUnread = false;
  bool operator==(const Outcome&) const = default;
};

Outcome Frame(std::string_view bytes, std::size_t piece) {
  RequestFraming framing(kLimit);
  Outcome out;
  for (std::size_t at = 0; at < bytes.size() && !framing.Done(); at += piece) {
    std::string_view read = bytes.substr(at, piece);
    std::size_t used = framing.Feed(read);
    if (used > read.size()) std::abort();
    out.used += used;
    if (used < read.size() && !framing.Done()) std::abort();  // only a finished request leaves bytes
    if (used < read.size()) break;
  }
  out.done = framing.Done();
  out.fault = framing.Fault();
  out.bodyBytes = framing.BodyBytes();
  out.expectsContinue = framing.ExpectsContinue();
  out.leftUnread = framing.BodyLeftUnread();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t piece = data[0] % 16 + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  Outcome whole = Frame(bytes, bytes.size() + 1);
  if (!(Frame(bytes, piece) == whole)) std::abort();
  if (whole.bodyBytes > kLimit) std::abort();
  return 0;
}
