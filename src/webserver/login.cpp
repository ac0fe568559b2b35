#include "webserver/login.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "util/base64.h"
#include "util/log.h"
#include "webserver/form.h"
#include "webserver/handlers.h"
#include "webserver/login_throttle.h"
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

// Both compared every time, so that the time taken doesn't tell whether the user name was right.
bool RightCredentials(std::string_view username, std::string_view password) {
  bool user = SameSecret(username, Config->Username);
  bool pass = SameSecret(password, Config->Password);
  return user && pass;
}

// Refuses an attempt from a client that failed too often; true when refused.
bool RefuseWhileLockedOut(const Request& request, Reply& reply) {
  if (!request.FailedLogins()) return false;
  std::chrono::seconds wait = request.FailedLogins()->Wait(request.ClientHost());
  if (wait.count() == 0) return false;
  reply.SetHeader("Retry-After", std::to_string(wait.count()));
  reply.Error(fmt::format("Too many failed logins; try again in {} seconds", wait.count()), 429);
  return true;
}

void LoginFailed(const Request& request, std::string_view how) {
  if (request.FailedLogins()) request.FailedLogins()->Failed(request.ClientHost());
  log::Printf("Failed login ({}) from {}", how, request.ClientAddress());
}

// The user name and password of an "Authorization: Basic" value; nullopt for another scheme.
// Credentials that don't decode count as wrong ones.
std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view authorization) {
  constexpr std::string_view kScheme = "basic ";
  if (authorization.size() < kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return std::nullopt;
  }
  std::string_view encoded = authorization.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  Result<std::string> decoded = util::DecodeBase64(encoded);
  if (!decoded) return std::pair<std::string, std::string>();
  auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::pair<std::string, std::string>();
  return std::pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

void loginPost(Request& request, Reply& reply) {
  if (RefuseWhileLockedOut(request, reply)) return;
  Form form = Form::Read(request);
  if (!RightCredentials(form.PostValue("username"), form.PostValue("password"))) {
    LoginFailed(request, "form");
    Value::Map params = publicTemplateParams();
    params["LoginFailed"] = Value(true);
    renderPage(reply, "embed/login.html", Value(std::move(params)), PageParseFailure::kIgnore);
    return;
  }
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

bool loginRequired() { return Config != nullptr && !Config->Username.empty(); }

bool loginGuard(Request& request, Reply& reply) {
  if (!loginRequired()) return true;
  // Programs can't keep a login cookie, so they may send their credentials with every request.
  if (auto basic = BasicCredentials(request.Header("Authorization"))) {
    if (RefuseWhileLockedOut(request, reply)) return false;
    if (RightCredentials(basic->first, basic->second)) return true;
    LoginFailed(request, "HTTP Basic");
    reply.SetHeader("WWW-Authenticate", "Basic realm=\"Tarnwell Print Server\"");
    reply.Error("Unauthorized", 401);
    return false;
  }
  if (hasLiveToken(request)) return true;
  reply.Redirect(request, "/login", 302);
  return false;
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
