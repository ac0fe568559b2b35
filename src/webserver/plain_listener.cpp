#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "util/exit.h"
#include "util/log.h"
#include "webserver/listen_socket.h"
#include "webserver/listeners.h"
#include "webserver/open_browser.h"
#include "webserver/router.h"
#include "webserver/server.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

bool IsZeroPort(const std::string& port) {
  return !port.empty() && port.find_first_not_of('0') == std::string::npos;
}

}  // namespace

void startUnsecureServer(std::shared_ptr<LoginThrottle> logins) {
  auto socket = ListenPlain(Config->Host, Config->Port());
  if (!socket) {
    log::Println("Unable to bind to configured port, using random port");
    socket = ListenPlain(Config->Host, "0");
    if (!socket) {
      log::Println(socket.error());
      util::Exit(1);
    }
    Config->SetPort(std::to_string(socket->address().port()));
  } else if (std::string bound = std::to_string(socket->address().port()); IsZeroPort(Config->Port())) {
    // "0" asks the system for a port; announce the one it gave, not an address nobody can reach.
    Config->SetPort(bound);
  }

  if (Config->OpenBrowser) {
    log::Println("Opening browser automatically");
    std::thread([url = getServerURL()] {
      if (auto opened = OpenBrowser(url); !opened) log::Println(opened.error());
    }).detach();
  }

  fmt::print("Starting Tarnwell Print Server {} at:\n  {}\n  Ctrl + C to stop\n", VERSION, getServerURL());
  std::fflush(stdout);

  auto server = Server::Start(*socket, false, Routes(), std::move(logins));
  if (!server) {
    log::Println(server.error());
    return;
  }
  (*server)->Wait();
}

}  // namespace tw::webserver
