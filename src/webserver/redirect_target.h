#pragma once
// Where a print form may send the browser afterwards (`redirect_url`).

#include <string_view>

#include "configuration/config.h"

namespace tw::webserver {

// Whether the browser may be sent to `target` after printing: a path on the service itself
// ("/", "done.html", "/x?y"), or an http(s) address of a host the service goes by: the configured
// `host`, a name in `allowed_hosts`, "localhost" or an IP literal. Any other site, another scheme
// ("javascript:", "data:"), credentials in the address, a backslash (which browsers take for a
// slash, turning "/\\site" into another site) and control bytes are refused: a page of any site
// may print, so without this the service would send the browser wherever that page likes.
bool isAllowedRedirect(const configuration::Config& config, std::string_view target);

}  // namespace tw::webserver
