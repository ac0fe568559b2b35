#pragma once
// The service's live events for "/events": a `status` event when a printer's state, reasons or
// message change, and a `job` event when one of the service's jobs changes state. Publishers
// never wait for subscribers.

#include <string>
#include <string_view>

namespace tw::webserver {

class EventHub {
 public:
  // Sends `data` (one JSON record, no line breaks) as an event named `type` ("status", "job") to
  // every subscriber. Never blocks on a slow subscriber.
  void Publish(std::string_view type, std::string data);
};

}  // namespace tw::webserver
