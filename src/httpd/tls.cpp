#include "httpd/tls.h"

#include <Poco/Crypto/EVPPKey.h>
#include <Poco/Crypto/X509Certificate.h>
#include <Poco/Exception.h>
#include <Poco/Net/SSLManager.h>
#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "util/open_file.h"
#include "util/utf8_path.h"

namespace tw::httpd {
namespace {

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

}  // namespace

Result<Poco::Net::Context::Ptr> ServerTlsContext(const std::filesystem::path& certFile,
                                                 const std::filesystem::path& keyFile) {
  auto cert = util::ReadWholeFile(certFile);
  if (!cert) return std::unexpected(cert.error());
  auto key = util::ReadWholeFile(keyFile);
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
  return context;
}

}  // namespace tw::httpd
