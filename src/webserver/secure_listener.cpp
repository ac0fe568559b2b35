#include <Poco/Crypto/EVPPKey.h>
#include <Poco/Crypto/X509Certificate.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/SSLManager.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "util/exec_dir.h"
#include "util/log.h"
#include "util/utf8_path.h"
#include "webserver/listen_socket.h"
#include "webserver/listeners.h"
#include "webserver/router.h"
#include "webserver/self_signed.h"
#include "webserver/server.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

// The certificate and key are read here and handed over as objects: given file names, Poco
// converts them to the Windows ANSI code page and OpenSSL opens them narrow, which fails for a
// program folder such as "Tarnwell Ü 日本". Reading them here also names the file and the reason
// when one is missing, which the TLS library reports vaguely.
Result<std::string> ReadPem(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: {}", util::PathToUtf8(file), std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The PEM blocks of a certificate file: the service's own certificate, then its chain.
std::vector<std::string> CertificateBlocks(const std::string& pem) {
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string> blocks;
  std::size_t from = 0;
  while (true) {
    auto begin = pem.find("-----BEGIN CERTIFICATE-----", from);
    if (begin == std::string::npos) break;
    auto end = pem.find(kEnd, begin);
    if (end == std::string::npos) break;
    blocks.push_back(pem.substr(begin, end + kEnd.size() - begin) + "\n");
    from = end + kEnd.size();
  }
  return blocks;
}

Result<std::unique_ptr<Server>> serveTLS(const std::filesystem::path& certFile, const std::filesystem::path& keyFile,
                                         std::shared_ptr<LoginThrottle> logins) {
  auto cert = ReadPem(certFile);
  if (!cert) return std::unexpected(cert.error());
  auto key = ReadPem(keyFile);
  if (!key) return std::unexpected(key.error());
  Poco::Net::Context::Ptr context;
  try {
    Poco::Net::initializeSSL();
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    params.loadDefaultCAs = false;
    params.cipherList = "DEFAULT";
    context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
    auto blocks = CertificateBlocks(*cert);
    if (blocks.empty()) return Fail(fmt::format("{}: no certificate in the file", util::PathToUtf8(certFile)));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      std::istringstream in(blocks[i]);
      Poco::Crypto::X509Certificate x509(in);
      if (i == 0) {
        context->useCertificate(x509);
      } else {
        context->addChainCertificate(x509);
      }
    }
    std::istringstream keyIn(*key);
    context->usePrivateKey(Poco::Crypto::EVPPKey(nullptr, &keyIn));
    std::fill(key->begin(), key->end(), '\0');
  } catch (const Poco::Exception& e) {
    std::fill(key->begin(), key->end(), '\0');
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
  std::filesystem::path dir;
  if (auto exec = util::ExecutableDir(); exec) {
    dir = *exec;
  } else {
    log::Println("error determining exec dir ::", exec.error());
  }
  const std::filesystem::path certFile = dir / "cert.pem", keyFile = dir / "key.pem";
  // Without a certificate of the installation's, one of our own: an https address that nothing
  // serves is worse than a certificate the browser has to be told to trust.
  if (auto created = CreateSelfSignedCertificate(certFile, keyFile, MachineHostName()); !created) {
    log::Println("Unable to create a self-signed certificate:", created.error());
  } else if (*created) {
    log::Printf("Created a self-signed certificate for HTTPS: {} (private key {}); see the README on trusting it",
                util::PathToUtf8(certFile), util::PathToUtf8(keyFile));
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
