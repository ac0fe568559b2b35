// Base64 decoding of labels (form fields, queue messages) in both alphabets: never crashes, and
// whatever decodes encodes back to text that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/base64.h"

using tw::util::DecodeBase64;
using tw::util::DecodeBase64URL;
using tw::util::EncodeBase64;
using tw::util::EncodeBase64URL;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto bytes = DecodeBase64(text)) {
    auto again = DecodeBase64(EncodeBase64(*bytes));
    if (!again || *again != *bytes) std::abort();
  }
  if (auto bytes = DecodeBase64URL(text)) {
    auto again = DecodeBase64URL(EncodeBase64URL(*bytes));
    if (!again || *again != *bytes) std::abort();
  }
  // Any bytes survive the trip through either alphabet.
  auto plain = DecodeBase64(EncodeBase64(text));
  if (!plain || *plain != text) std::abort();
  auto url = DecodeBase64URL(EncodeBase64URL(text));
  if (!url || *url != text) std::abort();
  return 0;
}
