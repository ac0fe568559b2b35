#include <thread>

#include <fmt/format.h>

#include "util/log.h"
#include "webserver/listeners.h"
#include "webserver/webserver.h"

namespace tw::webserver {

void Listen() {
  labelsPrinted = 0;
  log::Printf("Host: {}", Config->Host);
  log::Printf("Port: {}", Config->Port());
  log::Printf("Printer: {}", Config->Printer());
  log::Printf("HeartBeatInterval: {}", Config->HeartBeatInterval);
  // The route table is fixed (routes.cpp); both listeners serve it.
  auto logins = std::make_shared<LoginThrottle>();
  if (Config->UseSSL) std::thread(startSecureServer, logins).detach();
  startUnsecureServer(logins);
}

std::string getServerURL() {
  std::string host = Config->Host.empty() ? std::string("localhost") : Config->Host;
  if (Config->UseSSL) return fmt::format("https://{}:{}", host, Config->SecurePort);
  return fmt::format("http://{}:{}", host, Config->Port());
}

}  // namespace tw::webserver
