#pragma once
// The local web service: its shared state, the route table and the listeners.

#include <atomic>
#include <cstdint>
#include <string>

#include "configuration/config.h"

namespace tw::embed {
class FileTree;
}

namespace tw::webserver {

// Shared state, set by start-up before Listen().
extern configuration::Config* Config;
extern std::string VERSION;
extern const embed::FileTree* EmbededContent;
// Labels printed since Listen() began.
extern std::atomic<std::int64_t> labelsPrinted;

// Logs the settings, registers the routes, starts HTTPS when asked and serves plain HTTP on the
// calling thread. Returns only when the plain-HTTP serve loop has ended.
void Listen();

// The address at which the service announces itself: "http://HOST:PORT", or the HTTPS address
// on the secure port when use_ssl is set ("localhost" when no host is configured).
std::string getServerURL();

// The last heartbeat, with Online set to "0", sent before the process stops.
void sendShutdownHeartBeat();

}  // namespace tw::webserver
