#pragma once
// Login: the guard of the protected routes and what it checks.

#include <string_view>

#include "httpd/router.h"
#include "webserver/names.h"
#include "webserver/site.h"

namespace tw::webserver {

// The cookie that carries a client's login token.
inline constexpr std::string_view kTokenCookie = "tw_login";

// Whether the request carries a live login token.
bool hasLiveToken(const Site& site, const Request& request);
// Whether a user name is configured, so that guarded routes ask for a login.
bool loginRequired(const Site& site);
// The login guard of the protected routes: true when no user name is configured, the request
// carries a live token, or it carries the right HTTP Basic credentials. Otherwise answers and
// returns false: 302 to "/login" without credentials, 401 with a Basic challenge for wrong ones,
// 429 for wrong ones once the client has failed too often. Right credentials always pass.
bool loginGuard(Site& site, Request& request, Reply& reply);
// The guard as the server asks it, for `route`: a CORS preflight of a route with headers of its
// own passes with those headers alone (browsers send it without credentials, and it changes and
// reveals nothing), without reaching the route.
bool guardRoute(Site& site, const httpd::Route& route, Request& request, Reply& reply);

}  // namespace tw::webserver
