#pragma once
// One-shot notices carried by a cookie from the request that sets them to the next page that
// shows them. Nothing is kept on the server.

#include <string>
#include <string_view>

#include "util/error.h"
#include "webserver/names.h"

namespace tw::webserver {

// Adds the cookie `name` holding `value` (HTML shown as markup by the page) to the reply.
void SetFlash(Reply& reply, std::string_view name, std::string_view value);

// The message of flash `name` that the request carries, "" when it carries none. A message that
// was found is removed from the client by a cookie added to the reply; a cookie that does not
// decode is left in place and its decoding error returned.
Result<std::string> GetFlash(Reply& reply, Request& request, std::string_view name);

}  // namespace tw::webserver
