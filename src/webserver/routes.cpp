#include <array>

#include "webserver/cross_site.h"
#include "webserver/handlers.h"
#include "webserver/router.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

constexpr std::string_view kAllowMethods = "PUT, POST, GET, OPTIONS, HEAD";
constexpr std::string_view kAllowHeaders =
    "Content-Type, Access-Control-Allow-Headers, Authorization, X-Requested-With, Accept";

void AllowOrigin(Reply& reply) { reply.SetHeader("Access-Control-Allow-Origin", "*"); }
void JsonType(Reply& reply) { reply.SetHeader("Content-Type", "application/json"); }

// The cross-origin headers that let pages on any site (and on the public internet, calling
// into this private address) use the print routes.
void AllowCrossOrigin(Reply& reply) {
  reply.SetHeader("Access-Control-Allow-Methods", std::string(kAllowMethods));
  reply.SetHeader("Access-Control-Allow-Headers", std::string(kAllowHeaders));
  reply.SetHeader("Access-Control-Allow-Private-Network", "true");
}

// "/printers"
void HeaderSetA(Reply& reply) {
  AllowOrigin(reply);
  JsonType(reply);
  AllowCrossOrigin(reply);
}

// "/"
void HeaderSetB(Reply& reply) {
  AllowOrigin(reply);
  AllowCrossOrigin(reply);
}

void serveLogin(Request& rq, Reply& rp) { login(rq, rp); }

void servePacklist(Request& rq, Reply& rp) { packlist(rq, rp); }

void servePrinter(Request& rq, Reply& rp) {
  if (refuseCrossSite(rq, rp, "change of the default printer")) return;
  setPrinter(rq, rp);
}

void servePrinters(Request& rq, Reply& rp) { printers(rq, rp); }

void serveHeartbeat(Request& rq, Reply& rp) { heartBeatPost(rq, rp); }

void serveShutdown(Request& rq, Reply& rp) {
  if (refuseCrossSite(rq, rp, "shutdown")) return;
  shutdown(rq, rp);
}

void serveInfo(Request& rq, Reply& rp) {
  AllowOrigin(rp);
  JsonType(rp);
  info(rq, rp);
}

// The editor's own pages are the only ones that use it, so it sends no cross-origin headers:
// no other site may read the queue addresses and key ids it shows.
void serveConfig(Request& rq, Reply& rp) { editConfig(rq, rp); }

void serveTest(Request& rq, Reply& rp) {
  AllowOrigin(rp);
  testPage(rq, rp);
}

void serveStatic(Request& rq, Reply& rp) { StaticHandler(rq, rp); }

void serveHome(Request& rq, Reply& rp) {
  if (rq.Method() == "POST") {
    printPost(rq, rp);
  } else {
    homePage(rq, rp);
  }
}

constexpr Access kLoggedIn = Access::kLoggedIn;
constexpr Access kAnyone = Access::kAnyone;

constexpr std::array kRoutes = {
    Route{"/login", serveLogin, kAnyone},         Route{"/packlist", servePacklist, kLoggedIn, SetPacklistHeaders},
    Route{"/printer/", servePrinter, kLoggedIn},  Route{"/printers", servePrinters, kLoggedIn, HeaderSetA},
    Route{"/heartbeat", serveHeartbeat, kAnyone}, Route{"/shutdown", serveShutdown, kLoggedIn},
    Route{"/info", serveInfo, kAnyone},           Route{"/config", serveConfig, kLoggedIn},
    Route{"/test", serveTest, kAnyone},           Route{"/static/", serveStatic, kAnyone},
    Route{"/", serveHome, kLoggedIn, HeaderSetB},
};

}  // namespace

std::span<const Route> Routes() { return kRoutes; }

}  // namespace tw::webserver
