#include <thread>

#include "util/exit.h"
#include "util/log.h"
#include "webserver/handlers.h"

namespace tw::webserver {

void shutdown(Site& site, Request&, Reply& reply) {
  if (site.onShutdown) site.onShutdown();
  log::Println("Initiating regular shutdown");
  reply.Write("Goodbye. :)");
  // The process ends once the goodbye has reached the client; nothing else is waited for.
  reply.AfterSend([] { std::thread([] { util::Exit(0); }).detach(); });
}

}  // namespace tw::webserver
