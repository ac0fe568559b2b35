#pragma once
// Names nobody can guess: whoever holds one learned it from us, not by counting.

#include <string>

#include "util/error.h"

namespace tw::util {

// 120 bits from the system's cryptographic generator (OpenSSL's RAND_bytes), as 20 characters of
// the URL-safe base64 alphabet (A-Z a-z 0-9 - _), safe in a path, a query or a file name as they
// are. Fails only when the generator can't be seeded.
Result<std::string> RandomId();

}  // namespace tw::util
