#include "webserver/login_tokens.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

namespace tw::webserver {
namespace {

constexpr size_t kTokenBytes = 32;

}  // namespace

Result<std::string> LoginTokens::Issue() {
  std::array<unsigned char, kTokenBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    return Fail(text);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : random) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  std::lock_guard lock(mu_);
  tokens_.push_back(token);
  return token;
}

bool LoginTokens::Contains(std::string_view token) const {
  std::lock_guard lock(mu_);
  bool found = false;
  for (const std::string& live : tokens_) {
    if (live.size() == token.size() && CRYPTO_memcmp(live.data(), token.data(), token.size()) == 0) found = true;
  }
  return found;
}

}  // namespace tw::webserver
