#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "httpd/listen_socket.h"
#include "httpd/self_signed.h"
#include "httpd/server.h"
#include "httpd/tls.h"
#include "util/exec_dir.h"
#include "util/log.h"
#include "util/utf8_path.h"
#include "webserver/listeners.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

Result<std::unique_ptr<httpd::Server>> serveTLS(Site& site, const std::filesystem::path& certFile,
                                                const std::filesystem::path& keyFile) {
  auto context = httpd::ServerTlsContext(certFile, keyFile);
  if (!context) return std::unexpected(context.error());
  auto socket = httpd::ListenSecure(site.config.Host, site.config.SecurePort, *context);
  if (!socket) return std::unexpected(socket.error());
  return httpd::Server::Start(*socket, Routes(site), ServerOptionsFor(site, true));
}

std::string MachineHostName() {
  try {
    return Poco::Net::DNS::hostName();
  } catch (const Poco::Exception&) {
    return {};
  }
}

}  // namespace

void startSecureServer(Site& site) {
  std::filesystem::path dir;
  if (auto exec = util::ExecutableDir(); exec) {
    dir = *exec;
  } else {
    log::Println("error determining exec dir ::", exec.error());
  }
  const std::filesystem::path certFile = dir / "cert.pem", keyFile = dir / "key.pem";
  // Without a certificate of the installation's, one of our own: an https address that nothing
  // serves is worse than a certificate the browser has to be told to trust.
  if (auto created = httpd::CreateSelfSignedCertificate(certFile, keyFile, MachineHostName()); !created) {
    log::Println("Unable to create a self-signed certificate:", created.error());
  } else if (*created) {
    log::Printf("Created a self-signed certificate for HTTPS: {} (private key {}); see the README on trusting it",
                util::PathToUtf8(certFile), util::PathToUtf8(keyFile));
  }
  auto server = serveTLS(site, certFile, keyFile);
  if (server) {
    (*server)->Wait();
    return;
  }
  fmt::print("Server unable to bind to port {}\n", site.config.SecurePort);
  std::fflush(stdout);
  log::Println("ListenAndServe: ", server.error());
}

}  // namespace tw::webserver
