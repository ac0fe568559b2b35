#include "webserver/login.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "util/base64.h"
#include "util/log.h"
#include "httpd/cross_site.h"
#include "httpd/form.h"
#include "webserver/handlers.h"
#include "webserver/pages.h"
#include "util/text.h"

namespace tw::webserver {
namespace {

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
bool RightCredentials(const Site& site, std::string_view username, std::string_view password) {
  bool user = SameSecret(username, site.config.Username);
  bool pass = SameSecret(password, site.config.Password);
  return user && pass;
}

// Counts a failed login of the request's client and logs it. Returns true when the client has
// failed too often and the caller must answer 429 (which this has set up) instead of its usual
// failure. Right credentials never come here: the limit slows guessing, and a page that fails on
// purpose (every page of the machine shares its address) must not lock out the programs that
// know the password.
bool LoginFailed(Site& site, const Request& request, Reply& reply, std::string_view how) {
  std::chrono::seconds wait = site.logins.Wait(request.ClientHost());
  if (wait.count() == 0) {
    site.logins.Failed(request.ClientHost());
    log::Printf("Failed login ({}) from {}", how, request.ClientAddress());
    // The failure that reaches the limit still gets its ordinary answer, so that the person
    // sees that the password was wrong.
    return false;
  }
  log::Printf("Failed login ({}) from {}; refused for {} more seconds", how, request.ClientAddress(), wait.count());
  reply.SetHeader("Retry-After", std::to_string(wait.count()));
  reply.Error(fmt::format("Too many failed logins; try again in {} seconds", wait.count()), 429);
  return true;
}

// The user name and password of an "Authorization: Basic" value; nullopt for another scheme.
// Credentials that don't decode count as wrong ones.
std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view authorization) {
  constexpr std::string_view kScheme = "basic ";
  if (authorization.size() < kScheme.size() || !util::EqualFold(authorization.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view encoded = authorization.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  Result<std::string> decoded = util::DecodeBase64(encoded);
  if (!decoded) return std::pair<std::string, std::string>();
  auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::pair<std::string, std::string>();
  return std::pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

void loginPost(Site& site, Request& request, Reply& reply) {
  Form form = Form::Read(request);
  // Another site's page may not log the browser in, nor spend the failures of this address.
  if (httpd::refuseCrossSite(request, reply, "login")) return;
  if (!RightCredentials(site, form.PostValue("username"), form.PostValue("password"))) {
    if (LoginFailed(site, request, reply, "form")) return;
    Value::Map params = publicTemplateParams(site);
    params["LoginFailed"] = Value(true);
    renderPage(site, reply, "embed/login.html", Value(std::move(params)), PageParseFailure::kIgnore);
    return;
  }
  Result<std::string> token = site.tokens.Issue();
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

bool hasLiveToken(const Site& site, const Request& request) {
  std::optional<std::string> token = request.Cookie(kTokenCookie);
  return token && !token->empty() && site.tokens.Contains(*token);
}

bool loginRequired(const Site& site) { return !site.config.Username.empty(); }

bool loginGuard(Site& site, Request& request, Reply& reply) {
  if (!loginRequired(site)) return true;
  // Programs can't keep a login cookie, so they may send their credentials with every request.
  if (auto basic = BasicCredentials(request.Header("Authorization"))) {
    if (RightCredentials(site, basic->first, basic->second)) return true;
    if (LoginFailed(site, request, reply, "HTTP Basic")) return false;
    reply.SetHeader("WWW-Authenticate", "Basic realm=\"Tarnwell Print Server\"");
    reply.SetHeader("Tarnwell-Error", "not-logged-in");
    reply.Error("Unauthorized", 401);
    return false;
  }
  if (hasLiveToken(site, request)) return true;
  // A script that follows the redirect meets the login page; one that doesn't reads why.
  reply.SetHeader("Tarnwell-Error", "not-logged-in");
  reply.Redirect(request, "/login", 302);
  return false;
}

bool guardRoute(Site& site, const httpd::Route& route, Request& request, Reply& reply) {
  if (!loginRequired(site)) return true;
  if (route.headers && request.Method() == "OPTIONS" && !request.Header("Access-Control-Request-Method").empty()) {
    return false;
  }
  return loginGuard(site, request, reply);
}

void login(Site& site, Request& request, Reply& reply) {
  if (request.Method() == "POST") {
    loginPost(site, request, reply);
    return;
  }
  // The login page must not tell a stranger about the station's printers or its work; the
  // address and version it may show are public anyway ("/info").
  renderPage(site, reply, "embed/login.html", Value(publicTemplateParams(site)), PageParseFailure::kIgnore);
}

}  // namespace tw::webserver
