#include "heartbeat/heartbeat.h"

#include <chrono>
#include <thread>

#include "util/log.h"

namespace tw::heartbeat {

void Start(std::int32_t interval, const configuration::Config& config, PrintedJob printed) {
  if (interval == 0) {
    log::Println("Interval was set to 0, skipping heart beat");
    return;
  }
  for (;;) {
    log::Println("Sending heartbeat");
    std::string body = Send(config);
    processHeartbeatResp(body, config, printed);
    if (interval > 0) std::this_thread::sleep_for(std::chrono::seconds(interval));
  }
}

}  // namespace tw::heartbeat
