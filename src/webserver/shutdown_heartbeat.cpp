#include "util/log.h"
#include "webserver/webserver.h"

namespace tw::webserver {

void sendShutdownHeartBeat() {
  log::Println("Sending shutdown heart beat");
  Config->SetOnline("0");
  // PENDING(heartbeat): send one heartbeat with *Config through heartbeat's Send and wait for it.
}

}  // namespace tw::webserver
