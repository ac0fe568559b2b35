// The route table: each route is one handler over the site, its header set, and whether the
// login guard stands before it. A route added later is guarded unless it says otherwise.

#include "httpd/cross_site.h"
#include "webserver/cors.h"
#include "webserver/handlers.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

using SiteHandler = void (*)(Site&, Request&, Reply&);

constexpr bool kGuarded = true;
constexpr bool kOpen = false;

httpd::Route On(Site& site, std::string pattern, SiteHandler handler, bool guarded, httpd::HeaderSet headers = {}) {
  return httpd::Route{std::move(pattern), [&site, handler](Request& rq, Reply& rp) { handler(site, rq, rp); },
                      guarded, std::move(headers)};
}

// Changes of the service's state that a page of another site must not make through the user's
// browser.
void choosePrinter(Site& site, Request& rq, Reply& rp) {
  if (httpd::refuseCrossSite(rq, rp, "change of the default printer")) return;
  setPrinter(site, rq, rp);
}

void printersRoute(Site& site, Request& rq, Reply& rp) {
  if (rq.Method() == "POST") {
    addPrinter(site, rq, rp);
  } else {
    printers(site, rq, rp);
  }
}

void stop(Site& site, Request& rq, Reply& rp) {
  if (httpd::refuseCrossSite(rq, rp, "shutdown")) return;
  shutdown(site, rq, rp);
}

void home(Site& site, Request& rq, Reply& rp) {
  if (rq.Method() == "POST") {
    printPost(site, rq, rp);
  } else {
    homePage(site, rq, rp);
  }
}

void infoJson(Reply& rp) {
  cors::AllowAnyOrigin(rp);
  rp.SetHeader("Content-Type", "application/json");
}

}  // namespace

std::vector<httpd::Route> Routes(Site& site) {
  return {
      On(site, "/login", login, kOpen),
      On(site, "/packlist", packlist, kGuarded, cors::PacklistRoute),
      On(site, "/printer/", choosePrinter, kGuarded),
      On(site, "/printers", printersRoute, kGuarded, cors::JsonRoute),
      On(site, "/devices", devices, kGuarded, cors::JsonRoute),
      On(site, "/heartbeat", heartBeatPost, kOpen),
      On(site, "/shutdown", stop, kGuarded),
      On(site, "/info", info, kOpen, infoJson),
      // The editor's own pages are the only ones that use it, so it sends no cross-origin
      // headers: no other site may read the queue addresses and key ids it shows.
      On(site, "/config", editConfig, kGuarded),
      On(site, "/test", testPage, kOpen, cors::AllowAnyOrigin),
      On(site, "/static/", staticFiles, kOpen),
      On(site, "/default-printer", makeDefaultPrinter, kGuarded),
      On(site, "/recent-jobs", recentJobsPage, kGuarded),
      On(site, "/jobs/", jobRoutes, kGuarded, cors::JsonRoute),
      On(site, "/jobs", jobList, kGuarded, cors::JsonRoute),
      On(site, "/status", printStatus, kGuarded, cors::JsonRoute),
      On(site, "/events", liveEvents, kGuarded, cors::JsonRoute),
      On(site, "/preview", previewLabels, kGuarded, cors::PrintRoute),
      On(site, "/", home, kGuarded, cors::PrintRoute),
  };
}

}  // namespace tw::webserver
