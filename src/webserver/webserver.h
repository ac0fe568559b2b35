#pragma once
// The local web service: the route table over one Site, and the listeners that serve it.

#include <string>
#include <vector>

#include "configuration/config.h"
#include "httpd/router.h"
#include "httpd/server.h"
#include "webserver/site.h"

namespace tw::webserver {

// Logs the settings, starts HTTPS when asked and serves plain HTTP on the calling thread, both
// with the routes over `site`. Returns only when the plain-HTTP serve loop has ended.
void Listen(Site& site);

// The service's routes over `site`, in the order they are registered.
std::vector<httpd::Route> Routes(Site& site);

// The options both listeners serve with: the configured names, the login guard, the log line for
// a handler that fails.
httpd::ServerOptions ServerOptionsFor(Site& site, bool secure);

// Where the service answers, as a person or a page elsewhere on the station would write it:
// "http://HOST:PORT" ("localhost" when no host is configured, IPv6 addresses in brackets), or
// with `preferHttps` and use_ssl set, the HTTPS address on the secure port.
std::string ServiceURL(const configuration::Config& config, bool preferHttps);

}  // namespace tw::webserver
