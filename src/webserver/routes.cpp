#include <array>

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
  if (!loginGuard(rq, rp)) return;
  setPrinter(rq, rp);
}

void servePrinters(Request& rq, Reply& rp) {
  HeaderSetA(rp);
  if (!loginGuard(rq, rp)) return;
  printers(rq, rp);
}

void serveJobs(Request& rq, Reply& rp) {
  HeaderSetA(rp);
  if (!loginGuard(rq, rp)) return;
  jobStatus(rq, rp);
}

void serveStatus(Request& rq, Reply& rp) {
  HeaderSetA(rp);
  if (!loginGuard(rq, rp)) return;
  printStatus(rq, rp);
}

void serveHeartbeat(Request& rq, Reply& rp) { heartBeatPost(rq, rp); }

void serveShutdown(Request& rq, Reply& rp) {
  if (!loginGuard(rq, rp)) return;
  shutdown(rq, rp);
}

void serveInfo(Request& rq, Reply& rp) {
  AllowOrigin(rp);
  JsonType(rp);
  info(rq, rp);
}

void serveConfig(Request& rq, Reply& rp) {
  AllowOrigin(rp);
  if (!loginGuard(rq, rp)) return;
  editConfig(rq, rp);
}

void serveTest(Request& rq, Reply& rp) {
  AllowOrigin(rp);
  testPage(rq, rp);
}

void serveStatic(Request& rq, Reply& rp) { StaticHandler(rq, rp); }

void serveHome(Request& rq, Reply& rp) {
  HeaderSetB(rp);
  if (!loginGuard(rq, rp)) return;
  if (rq.Method() == "POST") {
    printPost(rq, rp);
  } else {
    homePage(rq, rp);
  }
}

constexpr std::array kRoutes = {
    Route{"/login", serveLogin},
    Route{"/packlist", servePacklist},
    Route{"/printer/", servePrinter},
    Route{"/printers", servePrinters},
    Route{"/heartbeat", serveHeartbeat},
    Route{"/shutdown", serveShutdown},
    Route{"/info", serveInfo},
    Route{"/config", serveConfig},
    Route{"/test", serveTest},
    Route{"/static/", serveStatic},
    Route{"/jobs/", serveJobs},
    Route{"/status", serveStatus},
    Route{"/", serveHome},
};

}  // namespace

std::span<const Route> Routes() { return kRoutes; }

bool loginGuard(Request& request, Reply& reply) {
  if (Config == nullptr || Config->Username.empty() || hasLiveToken(request)) return true;
  reply.Redirect(request, "/login", 302);
  return false;
}

}  // namespace tw::webserver
