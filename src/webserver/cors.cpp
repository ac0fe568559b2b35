#include "webserver/cors.h"

#include <string>
#include <string_view>

namespace tw::webserver::cors {
namespace {

constexpr std::string_view kAllowHeaders =
    "Content-Type, Access-Control-Allow-Headers, Authorization, X-Requested-With, Accept";
// Pages on other sites read the job ids to follow their labels, and the printer's problem.
constexpr std::string_view kExposeHeaders = "Tarnwell-Job, Tarnwell-Printer-Problem, Tarnwell-Error";

// Pages on public sites may call into this private address (Private Network Access).
void CallsFromPages(Reply& reply, std::string_view methods) {
  reply.SetHeader("Access-Control-Allow-Methods", std::string(methods));
  reply.SetHeader("Access-Control-Allow-Headers", std::string(kAllowHeaders));
  reply.SetHeader("Access-Control-Allow-Private-Network", "true");
}

}  // namespace

void AllowAnyOrigin(Reply& reply) { reply.SetHeader("Access-Control-Allow-Origin", "*"); }

void PrintRoute(Reply& reply) {
  AllowAnyOrigin(reply);
  CallsFromPages(reply, "PUT, POST, GET, OPTIONS, HEAD");
  reply.SetHeader("Access-Control-Expose-Headers", std::string(kExposeHeaders));
}

void JsonRoute(Reply& reply) {
  AllowAnyOrigin(reply);
  reply.SetHeader("Content-Type", "application/json");
  CallsFromPages(reply, "PUT, POST, GET, OPTIONS, HEAD");
  // A reprint answers with its new job; a failure's keyword says why, for pages of other sites too.
  reply.SetHeader("Access-Control-Expose-Headers", std::string(kExposeHeaders));
}

void PacklistRoute(Reply& reply) {
  AllowAnyOrigin(reply);
  reply.SetHeader("Content-Type", "application/json");
  CallsFromPages(reply, "PUT, POST, GET, OPTIONS");
  reply.SetHeader("Access-Control-Expose-Headers", std::string(kExposeHeaders));
}

}  // namespace tw::webserver::cors
