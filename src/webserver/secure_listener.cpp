#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/SSLManager.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "util/exec_dir.h"
#include "util/log.h"
#include "webserver/listen_socket.h"
#include "webserver/listeners.h"
#include "webserver/router.h"
#include "webserver/self_signed.h"
#include "webserver/server.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

// The TLS library reports a missing file vaguely; name the file and the reason instead.
Result<void> CheckReadable(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: {}", file, std::strerror(errno)));
  return {};
}

Result<std::unique_ptr<Server>> serveTLS(const std::string& certFile, const std::string& keyFile,
                                         std::shared_ptr<LoginThrottle> logins) {
  if (auto ok = CheckReadable(certFile); !ok) return std::unexpected(ok.error());
  if (auto ok = CheckReadable(keyFile); !ok) return std::unexpected(ok.error());
  Poco::Net::Context::Ptr context;
  try {
    Poco::Net::initializeSSL();
    Poco::Net::Context::Params params;
    params.certificateFile = certFile;
    params.privateKeyFile = keyFile;
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    params.loadDefaultCAs = false;
    params.cipherList = "DEFAULT";
    context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
  } catch (const Poco::Exception& e) {
    return Fail(e.displayText());
  }
  auto socket = ListenSecure(Config->Host, Config->SecurePort, context);
  if (!socket) return std::unexpected(socket.error());
  return Server::Start(*socket, true, Routes(), std::move(logins));
}

std::string MachineHostName() {
  try {
    return Poco::Net::DNS::hostName();
  } catch (const Poco::Exception&) {
    return {};
  }
}

}  // namespace

void startSecureServer(std::shared_ptr<LoginThrottle> logins) {
  std::string dir;
  if (auto exec = util::ExecutableDir(); exec) {
    dir = exec->string() + "/";
  } else {
    log::Println("error determining exec dir ::", exec.error());
  }
  const std::string certFile = dir + "cert.pem", keyFile = dir + "key.pem";
  // Without a certificate of the installation's, one of our own: an https address that nothing
  // serves is worse than a certificate the browser has to be told to trust.
  if (auto created = CreateSelfSignedCertificate(certFile, keyFile, MachineHostName()); !created) {
    log::Println("Unable to create a self-signed certificate:", created.error());
  } else if (*created) {
    log::Printf("Created a self-signed certificate for HTTPS: {} (private key {}); see the README on trusting it",
                certFile, keyFile);
  }
  auto server = serveTLS(certFile, keyFile, std::move(logins));
  if (server) {
    (*server)->Wait();
    return;
  }
  fmt::print("Server unable to bind to port {}\n", Config->SecurePort);
  std::fflush(stdout);
  log::Println("ListenAndServe: ", server.error());
}

}  // namespace tw::webserver
