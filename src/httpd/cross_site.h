#pragma once
// Requests that a page other than the service's own made the browser send. Printing stays open to
// every site (it is what the service is for); what changes the service's own state is not, not
// even for pages on other ports of the same host, which browsers count as the same site.

#include <string_view>

#include "httpd/http.h"

namespace tw::httpd {

// Whether a browser sent the request for a page that is not the service's own: its
// Sec-Fetch-Site is anything but "same-origin" or "none" (an address typed or a bookmark), or,
// where the browser sends no Sec-Fetch-Site, its Origin or else its Referer names another
// scheme, host or port than the request's own (an Origin of "null" included). A request with none
// of the three (curl, scripts, the service's own forms in browsers that send neither) is not:
// only browsers act for other pages, and they mark what they send.
bool isCrossSiteRequest(const Request& request);

// Refuses a request from another page (see isCrossSiteRequest) with 403 "Forbidden" and logs it;
// `what` names the change in the log ("shutdown"). Returns true when the request was refused and
// nothing may change.
bool refuseCrossSite(const Request& request, Reply& reply, std::string_view what);

}  // namespace tw::httpd
