#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "util/exit.h"
#include "util/log.h"
#include "httpd/listen_socket.h"
#include "webserver/devices.h"
#include "webserver/listeners.h"
#include "webserver/open_browser.h"
#include "httpd/server.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

bool IsZeroPort(const std::string& port) {
  return !port.empty() && port.find_first_not_of('0') == std::string::npos;
}

}  // namespace

void startUnsecureServer(Site& site) {
  configuration::Config& config = site.config;
  auto socket = httpd::ListenPlain(config.Host, config.Port());
  if (!socket) {
    log::Println("Unable to bind to configured port, using random port");
    socket = httpd::ListenPlain(config.Host, "0");
    if (!socket) {
      log::Println(socket.error());
      util::Exit(1);
    }
    config.SetPort(std::to_string(socket->address().port()));
  } else if (std::string bound = std::to_string(socket->address().port()); IsZeroPort(config.Port())) {
    // "0" asks the system for a port; announce the one it gave, not an address nobody can reach.
    config.SetPort(bound);
  }

  if (config.OpenBrowser) {
    log::Println("Opening browser automatically");
    std::thread([url = ServiceURL(config, true)] {
      if (auto opened = OpenBrowser(url); !opened) log::Println(opened.error());
    }).detach();
  }

  fmt::print("Starting Tarnwell Print Server {} at:\n  {}\n  Ctrl + C to stop\n", config.Version, ServiceURL(config, true));
  std::fflush(stdout);
  SayWhenPrinterMissing(config, ServiceURL(config, true));

  auto server = httpd::Server::Start(*socket, Routes(site), ServerOptionsFor(site, false));
  if (!server) {
    log::Println(server.error());
    return;
  }
  (*server)->Wait();
}

}  // namespace tw::webserver
