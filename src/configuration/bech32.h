#pragma once
// Bech32 (checksum constant 1), the text form of age keys. Unlike addresses, key texts carry no
// 90-character limit.

#include <string>
#include <string_view>

#include "util/error.h"

namespace tw::configuration {

struct Bech32 {
  std::string hrp;   // human-readable part, in the letter case of the text
  std::string data;  // the payload as 8-bit bytes
};

// Encodes bytes behind the human-readable part. An all upper-case part gives an all upper-case text.
Result<std::string> EncodeBech32(std::string_view hrp, std::string_view data);

// Decodes a text of one letter case and verifies its checksum and padding.
Result<Bech32> DecodeBech32(std::string_view text);

}  // namespace tw::configuration
