#include "heartbeat/heartbeat.h"
#include "util/log.h"

namespace tw::heartbeat {

void SendShutdown(configuration::Config& config) {
  log::Println("Sending shutdown heart beat");
  config.SetOnline("0");
  Send(config);
}

}  // namespace tw::heartbeat
