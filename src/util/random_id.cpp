#include "util/random_id.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

#include "util/base64.h"

namespace tw::util {

Result<std::string> RandomId() {
  // A multiple of three bytes: base64 then needs no padding.
  std::array<unsigned char, 15> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return Fail(std::string("random id: ") + reason);
  }
  return EncodeBase64URL(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tw::util
