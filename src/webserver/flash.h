#pragma once
// One-shot notices carried by a cookie from the request that sets them to the next page that
// shows them. Nothing is kept on the server: the cookie holds the notice and a signature made
// with a key of this process, so that only notices this service wrote are ever shown. Cookies
// don't separate ports, so any page served from the same host can plant one; unsigned, a planted
// notice would be markup of the planter's choosing inside the service's own pages.

#include <string>
#include <string_view>

#include "util/error.h"
#include "webserver/names.h"

namespace tw::webserver {

struct Site;

// A new signing key for the notices, 240 bits from the system's cryptographic source. Made once
// per process, so notices of an earlier run are not shown (they were for that run anyway).
std::string NewFlashKey();

// Adds the cookie `name` holding `html` (shown as markup by the page: the caller escapes what it
// did not write itself) to the reply, signed with the site's key.
void SetFlash(const Site& site, Reply& reply, std::string_view name, std::string_view html);

// The notice `name` that the request carries, "" when it carries none. A cookie found under
// `name` is removed from the client by a cookie added to the reply, whatever it holds; one that
// does not decode, or whose signature is not this process's for this name, gives an error and is
// never shown.
Result<std::string> GetFlash(const Site& site, Reply& reply, Request& request, std::string_view name);

}  // namespace tw::webserver
