#pragma once
// Requests that a page of another site made the browser send. Printing stays open to every site
// (it is what the service is for); what changes the service's own state is not.

#include <string_view>

#include "httpd/http.h"

namespace tw::httpd {

// Whether the browser marks the request "cross-site", or its Origin or Referer names another
// host:port than the request's own (an Origin of "null" included). A request without these
// headers (curl, scripts) is not cross-site: only browsers act for pages of other sites.
bool isCrossSiteRequest(const Request& request);

// Refuses a cross-site request with 403 "Forbidden" and logs it; `what` names the change in the
// log ("shutdown"). Returns true when the request was refused and nothing may change.
bool refuseCrossSite(const Request& request, Reply& reply, std::string_view what);

}  // namespace tw::httpd
