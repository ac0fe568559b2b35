#include <thread>

#include "util/exit.h"
#include "util/log.h"
#include "webserver/handlers.h"
#include "webserver/webserver.h"

namespace tw::webserver {

void shutdown(Request&, Reply& reply) {
  if (!Config->HeartBeatURL.empty()) sendShutdownHeartBeat();
  log::Println("Initiating regular shutdown");
  reply.Write("Goodbye. :)");
  // The process ends once the goodbye has reached the client; nothing else is waited for.
  reply.AfterSend([] { std::thread([] { util::Exit(0); }).detach(); });
}

}  // namespace tw::webserver
