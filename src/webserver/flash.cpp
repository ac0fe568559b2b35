#include "webserver/flash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>
#include <stdexcept>

#include "util/base64.h"
#include "util/random_id.h"
#include "webserver/site.h"

namespace tw::webserver {
namespace {

// The signature covers the cookie's name too, so a notice written as a success can't be moved
// into another slot of the page.
std::string Signature(const std::string& key, std::string_view name, std::string_view html) {
  std::string signedText(name);
  signedText += '\n';
  signedText += html;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(), mac, &size) == nullptr) {
    throw std::runtime_error("Unable to sign a notice");
  }
  return std::string(reinterpret_cast<const char*>(mac), size);
}

}  // namespace

std::string NewFlashKey() {
  // Two ids: 240 bits from the system's cryptographic generator.
  Result<std::string> first = util::RandomId(), second = util::RandomId();
  // Without a key of its own a service would show planted notices; better not to start.
  if (!first || !second) throw std::runtime_error("No notice key: " + (first ? second : first).error().message);
  return *first + *second;
}

void SetFlash(const Site& site, Reply& reply, std::string_view name, std::string_view html) {
  std::string value = util::EncodeBase64URL(html) + "." + util::EncodeBase64URL(Signature(site.flashKey, name, html));
  reply.AddHeader("Set-Cookie", std::string(name) + "=" + value + "; Path=/; HttpOnly; SameSite=Lax");
}

Result<std::string> GetFlash(const Site& site, Reply& reply, Request& request, std::string_view name) {
  auto cookie = request.Cookie(name);
  if (!cookie) return std::string();
  // Expires for old browsers, Max-Age for the rest: either makes the browser drop it at once. A
  // cookie that fails the checks below goes too, or it would be read again on every page.
  reply.AddHeader("Set-Cookie", std::string(name) + "=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0");
  if (cookie->empty()) return std::string();
  auto dot = cookie->find('.');
  if (dot == std::string::npos) return Fail("notice cookie " + std::string(name) + " carries no signature");
  auto html = util::DecodeBase64URL(std::string_view(*cookie).substr(0, dot));
  if (!html) return html;
  auto given = util::DecodeBase64URL(std::string_view(*cookie).substr(dot + 1));
  if (!given) return given;
  std::string expected = Signature(site.flashKey, name, *html);
  if (given->size() != expected.size() || CRYPTO_memcmp(given->data(), expected.data(), expected.size()) != 0) {
    return Fail("notice cookie " + std::string(name) + " was not written by this service");
  }
  return html;
}

}  // namespace tw::webserver
