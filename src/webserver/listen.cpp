#include <thread>

#include <fmt/format.h>

#include "util/log.h"
#include "webserver/listeners.h"
#include "webserver/login.h"
#include "webserver/webserver.h"

namespace tw::webserver {

void Listen(Site& site) {
  const configuration::Config& config = site.config;
  log::Printf("Host: {}", config.Host);
  log::Printf("Port: {}", config.Port());
  log::Printf("Printer: {}", config.Printer());
  log::Printf("HeartBeatInterval: {}", config.HeartBeatInterval);
  if (config.UseSSL) std::thread(startSecureServer, std::ref(site)).detach();
  startUnsecureServer(site);
}

httpd::ServerOptions ServerOptionsFor(Site& site, bool secure) {
  httpd::ServerOptions options;
  options.secure = secure;
  options.spool = site.spool;
  // Besides the machine's own names: the configured host and the allowed_hosts list.
  options.hostNames.push_back(site.config.Host);
  if (site.config.AllowedHosts) {
    for (const std::string& name : *site.config.AllowedHosts) options.hostNames.push_back(name);
  }
  options.guard = [&site](const httpd::Route& route, Request& request, Reply& reply) {
    return guardRoute(site, route, request, reply);
  };
  return options;
}

std::string ServiceURL(const configuration::Config& config, bool preferHttps) {
  std::string host = config.Host.empty() ? std::string("localhost") : config.Host;
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  if (preferHttps && config.UseSSL) return fmt::format("https://{}:{}", host, config.SecurePort);
  return fmt::format("http://{}:{}", host, config.Port());
}

}  // namespace tw::webserver
