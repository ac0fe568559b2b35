#include "heartbeat/heartbeat.h"
#include "util/log.h"
#include "webserver/webserver.h"

namespace tw::webserver {

void sendShutdownHeartBeat() {
  log::Println("Sending shutdown heart beat");
  Config->SetOnline("0");
  heartbeat::Send(*Config);
}

}  // namespace tw::webserver
