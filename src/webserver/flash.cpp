#include "webserver/flash.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>

#include <optional>

#include "util/base64.h"

namespace tw::webserver {
namespace {

bool ValidCookieValueByte(unsigned char b) { return b > 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of the first well-formed cookie called `name` over all Cookie header lines. Names
// are compared exactly: "Alert-Success" is another cookie.
std::optional<std::string> FindCookie(Request& request, std::string_view name) {
  const auto& headers = request.Http();
  for (auto it = headers.find("Cookie"); it != headers.end() && Poco::icompare(it->first, "Cookie") == 0; ++it) {
    std::string_view line = it->second;
    while (!line.empty()) {
      auto semi = line.find(';');
      std::string_view part = TrimBlanks(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      bool valid = true;
      for (unsigned char b : value) valid = valid && ValidCookieValueByte(b);
      if (valid) return std::string(value);
    }
  }
  return std::nullopt;
}

}  // namespace

void SetFlash(Reply& reply, std::string_view name, std::string_view value) {
  reply.AddHeader("Set-Cookie", std::string(name) + "=" + util::EncodeBase64URL(value) + "; Path=/");
}

Result<std::string> GetFlash(Reply& reply, Request& request, std::string_view name) {
  auto cookie = FindCookie(request, name);
  if (!cookie) return std::string();
  auto message = util::DecodeBase64URL(*cookie);
  if (!message) return message;
  // Expires for old browsers, Max-Age for the rest: either makes the browser drop it at once.
  reply.AddHeader("Set-Cookie", std::string(name) + "=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0");
  return message;
}

}  // namespace tw::webserver
