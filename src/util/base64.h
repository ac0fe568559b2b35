#pragma once
// Base64 in the standard and URL-safe alphabets, both with "=" padding.

#include <string>
#include <string_view>

#include "util/error.h"

namespace tw::util {

std::string EncodeBase64(std::string_view bytes);
std::string EncodeBase64URL(std::string_view bytes);

// Decodes padded base64, skipping carriage returns and line feeds anywhere in the text. Errors
// read "illegal base64 data at input byte N", N counting bytes of the text as given.
Result<std::string> DecodeBase64(std::string_view text);
Result<std::string> DecodeBase64URL(std::string_view text);

}  // namespace tw::util
