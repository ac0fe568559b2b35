#include "webserver/login.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <mutex>
#include <vector>

#include "util/log.h"
#include "webserver/form.h"
#include "webserver/handlers.h"
#include "webserver/pages.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

constexpr size_t kTokenBytes = 32;

// The live tokens: every client that has logged in since the process started. Tokens never
// expire; the set only grows, by one per successful login.
class LoginTokens {
 public:
  void Add(std::string token) {
    std::lock_guard lock(mu_);
    tokens_.push_back(std::move(token));
  }

  // Compares against every live token in constant time, so that the time taken tells nothing
  // about how much of a guessed token was right.
  bool Contains(std::string_view token) const {
    std::lock_guard lock(mu_);
    bool found = false;
    for (const std::string& live : tokens_) {
      if (live.size() == token.size() && CRYPTO_memcmp(live.data(), token.data(), token.size()) == 0) found = true;
    }
    return found;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> tokens_;
};

LoginTokens& liveTokens() {
  static LoginTokens tokens;
  return tokens;
}

// Byte-for-byte equality that takes the same time wherever the texts differ: both sides are
// hashed first, so even the length of the secret does not show.
bool SameSecret(std::string_view given, std::string_view expected) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> a{}, b{};
  unsigned int la = 0, lb = 0;
  if (EVP_Digest(given.data(), given.size(), a.data(), &la, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(expected.data(), expected.size(), b.data(), &lb, EVP_sha256(), nullptr) != 1) {
    return false;
  }
  bool same = CRYPTO_memcmp(a.data(), b.data(), la) == 0;
  return same && given.size() == expected.size();
}

void loginPost(Request& request, Reply& reply) {
  Form form = Form::Read(request);
  if (!SameSecret(form.PostValue("username"), Config->Username)) return;
  if (!SameSecret(form.PostValue("password"), Config->Password)) return;
  Result<std::string> token = issueLoginToken();
  if (!token) {
    log::Println("Unable to create a login token:", token.error().message);
    reply.Error("Internal Server Error", 500);
    return;
  }
  std::string cookie = std::string(kTokenCookie) + "=" + *token + "; Path=/; HttpOnly; SameSite=Lax";
  if (request.Secure()) cookie += "; Secure";
  reply.AddHeader("Set-Cookie", std::move(cookie));
  reply.Redirect(request, "/", 302);
}

}  // namespace

Result<std::string> issueLoginToken() {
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
  liveTokens().Add(token);
  return token;
}

bool hasLiveToken(const Request& request) {
  std::optional<std::string> token = request.Cookie(kTokenCookie);
  return token && !token->empty() && liveTokens().Contains(*token);
}

void login(Request& request, Reply& reply) {
  if (request.Method() == "POST") {
    loginPost(request, reply);
    return;
  }
  // The login page must not tell a stranger about the station's printers or its work; the
  // address and version it may show are public anyway ("/info").
  renderPage(reply, "embed/login.html", Value(publicTemplateParams()), PageParseFailure::kIgnore);
}

}  // namespace tw::webserver
