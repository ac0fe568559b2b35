#include "webserver/events.h"

namespace tw::webserver {

void EventHub::Publish(std::string_view type, std::string data) { (void)type, (void)data; }

}  // namespace tw::webserver
