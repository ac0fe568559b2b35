#pragma once
// The route handlers. The route table applies each route's header set and login guard before
// calling them (see routes.cpp); "/packlist" sets its own headers.

#include <string>
#include <string_view>

#include "webserver/http.h"

namespace tw::webserver {

// "/login": the login page, and the credential check for POST.
void login(Request& request, Reply& reply);
// Whether the request carries a live login token.
bool hasLiveToken(const Request& request);
// Whether a user name is configured, so that guarded routes ask for a login.
bool loginRequired();
// The login guard of the protected routes: true when no user name is configured, the request
// carries a live token, or it carries the right HTTP Basic credentials. Otherwise answers and
// returns false: 302 to "/login" without credentials, 401 with a Basic challenge for wrong ones,
// 429 while the client is locked out after too many failures.
bool loginGuard(Request& request, Reply& reply);

// "/packlist": prints a packing slip from JSON.
void packlist(Request& request, Reply& reply);
// The cross-origin headers of "/packlist".
void SetPacklistHeaders(Reply& reply);

// "/printers": the printer list as JSON.
void printers(Request& request, Reply& reply);
// "/printer/NAME": chooses the default printer.
void setPrinter(Request& request, Reply& reply);
// "/default-printer" with POST: the form's printer becomes the default, in config.json too.
void makeDefaultPrinter(Request& request, Reply& reply);

// "/jobs/ID": a job the service gave the id of, as the spooler sees it now; 404 for other ids.
void jobStatus(Request& request, Reply& reply);
// "/status": the spooler's reachability, the configured printer, the count of labels printed and
// every printer's state.
void printStatus(Request& request, Reply& reply);

// "/" with POST: prints the labels of the form.
void printPost(Request& request, Reply& reply);
// "/" with any other method: the home page.
void homePage(Request& request, Reply& reply);

// "/info": the version record.
void info(Request& request, Reply& reply);
// "/config": the configuration editor (GET shows, POST saves).
void editConfig(Request& request, Reply& reply);
// "/test": the test page.
void testPage(Request& request, Reply& reply);

// "/static/": files of the embedded tree.
void StaticHandler(Request& request, Reply& reply);

// "/heartbeat": the heartbeat test reply.
void heartBeatPost(Request& request, Reply& reply);
// "/shutdown": stops the process.
void shutdown(Request& request, Reply& reply);

}  // namespace tw::webserver
