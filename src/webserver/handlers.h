#pragma once
// The route handlers. Each takes the site it serves; the route table (routes.cpp) binds them and
// gives each its header set and whether the login guard stands before it.

#include "webserver/names.h"
#include "webserver/site.h"

namespace tw::webserver {

// "/login": the login page, and the credential check for POST.
void login(Site& site, Request& request, Reply& reply);

// "/packlist": prints a packing slip from JSON.
void packlist(Site& site, Request& request, Reply& reply);

// "/printers": the printer list as JSON.
void printers(Site& site, Request& request, Reply& reply);
// "/printers" with POST: adds a RAW queue for a printer's address.
void addPrinter(Site& site, Request& request, Reply& reply);
// "/devices": the printers the spooler can find.
void devices(Site& site, Request& request, Reply& reply);
// "/printer/NAME": chooses the default printer.
void setPrinter(Site& site, Request& request, Reply& reply);
// "/default-printer" with POST: the form's printer becomes the default, in config.json too.
void makeDefaultPrinter(Site& site, Request& request, Reply& reply);

// "/jobs": the recent jobs, newest first, filtered by ?printer= and ?state=.
void jobList(Site& site, Request& request, Reply& reply);
// "/jobs/ID" (GET: the job as last seen; DELETE: cancel), "/jobs/ID/cancel" and "/jobs/ID/reprint"
// (POST), "/jobs/ID/preview" (its first label as PNG); 404 for ids the service did not give out.
void jobRoutes(Site& site, Request& request, Reply& reply);
// "/status": the spooler's reachability, the configured printer, the count of labels printed and
// every printer's state.
void printStatus(Site& site, Request& request, Reply& reply);
// "/events": live `status` and `job` events (text/event-stream) for as long as the client stays.
void liveEvents(Site& site, Request& request, Reply& reply);

// "/" with POST: prints the labels of the form.
void printPost(Site& site, Request& request, Reply& reply);
// "/" with any other method: the home page.
void homePage(Site& site, Request& request, Reply& reply);

// "/preview": the request's labels drawn as pictures, as "/" would print them; prints nothing.
void previewLabels(Site& site, Request& request, Reply& reply);

// "/info": the version record.
void info(Site& site, Request& request, Reply& reply);
// "/config": the configuration editor (GET shows, POST saves).
void editConfig(Site& site, Request& request, Reply& reply);
// "/test": the test page.
void testPage(Site& site, Request& request, Reply& reply);

// "/recent-jobs": the jobs page, the service's recent jobs with Cancel and Print again.
void recentJobsPage(Site& site, Request& request, Reply& reply);

// "/static/": files of the embedded tree.
void staticFiles(Site& site, Request& request, Reply& reply);

// "/heartbeat": the heartbeat test reply.
void heartBeatPost(Site& site, Request& request, Reply& reply);
// "/shutdown": stops the process.
void shutdown(Site& site, Request& request, Reply& reply);

}  // namespace tw::webserver
