#include <istream>
#include <sstream>

#include "util/log.h"
#include "webserver/handlers.h"

namespace tw::webserver {

// Answers like a heartbeat server, so the heartbeat can be pointed at the service itself: two
// labels, one that is not base64 and one that prints the printer's configuration label (~WC).
void heartBeatPost(Site&, Request& request, Reply& reply) {
  std::string body;
  try {
    std::ostringstream read;
    read << request.Body().rdbuf();
    body = read.str();
    if (request.Body().bad()) log::Println("Cant read heart beat post data");
  } catch (...) {
    log::Println("Cant read heart beat post data");
  }
  log::Println("heart beat post back");
  log::Println{body};
  reply.Write(R"({"labels": ["foo", "fldD"]})");
}

}  // namespace tw::webserver
