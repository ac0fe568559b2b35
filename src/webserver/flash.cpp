#include "webserver/flash.h"

#include <optional>

#include "util/base64.h"

namespace tw::webserver {

void SetFlash(Reply& reply, std::string_view name, std::string_view value) {
  reply.AddHeader("Set-Cookie", std::string(name) + "=" + util::EncodeBase64URL(value) + "; Path=/");
}

Result<std::string> GetFlash(Reply& reply, Request& request, std::string_view name) {
  auto cookie = request.Cookie(name);
  if (!cookie) return std::string();
  auto message = util::DecodeBase64URL(*cookie);
  if (!message) return message;
  // Expires for old browsers, Max-Age for the rest: either makes the browser drop it at once.
  reply.AddHeader("Set-Cookie", std::string(name) + "=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0");
  return message;
}

}  // namespace tw::webserver
