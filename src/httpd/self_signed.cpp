#include "httpd/self_signed.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <fmt/format.h>

namespace tw::httpd {
namespace {

namespace fs = std::filesystem;

constexpr int kValidDays = 825;  // the longest validity browsers accept for a server certificate

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::unexpected<Error> OpenSSLError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Fail(fmt::format("{}: {}", what, text));
}

// Opens a new file for writing; fails if it exists, so that nothing already there is replaced.
Result<File> CreateExclusive(const fs::path& file, int mode) {
#ifdef _WIN32
  (void)mode;  // the file inherits the folder's access list
  int fd = ::_wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  std::FILE* f = fd < 0 ? nullptr : ::_fdopen(fd, "wb");
#else
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
#endif
  if (fd < 0) return Fail(fmt::format("create {}: {}", file.string(), std::strerror(errno)));
  if (!f) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
    return Fail(fmt::format("open {}: {}", file.string(), std::strerror(errno)));
  }
  return File(f);
}

Result<void> AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return OpenSSLError("certificate extension");
  return {};
}

Result<Cert> MakeCertificate(EVP_PKEY* key, const std::string& hostName) {
  Cert cert(X509_new());
  if (!cert) return OpenSSLError("new certificate");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return OpenSSLError("serial number");
  serial[0] &= 0x7f;  // a positive number
  Number number(BN_bin2bn(serial, sizeof serial, nullptr));
  std::string commonName = hostName.empty() ? "localhost" : hostName;
  X509_NAME* name = X509_get_subject_name(cert.get());
  bool ok =
      number && X509_set_version(cert.get(), 2) == 1 &&
      BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) != nullptr &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) != nullptr &&
      X509_set_pubkey(cert.get(), key) == 1 &&
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Tarnwell Print Server"), -1, -1, 0) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                 -1, -1, 0) == 1 &&
      X509_set_issuer_name(cert.get(), name) == 1;
  if (!ok) return OpenSSLError("certificate fields");

  std::string altNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
  if (!hostName.empty() && hostName != "localhost") altNames += ",DNS:" + hostName;
  const std::pair<int, std::string> extensions[] = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
      {NID_subject_alt_name, altNames},
  };
  for (const auto& [nid, value] : extensions) {
    if (auto added = AddExtension(cert.get(), nid, value); !added) return std::unexpected(added.error());
  }
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) return OpenSSLError("sign certificate");
  return cert;
}

// A host name goes into the certificate only if it is one: letters, digits, hyphens and dots.
std::string CertificateHostName(const std::string& hostName) {
  for (unsigned char c : hostName) {
    if (!std::isalnum(c) && c != '-' && c != '.') return {};
  }
  return hostName;
}

}  // namespace

Result<bool> CreateSelfSignedCertificate(const fs::path& certFile, const fs::path& keyFile,
                                         const std::string& hostName) {
  std::error_code ec;
  if (fs::exists(certFile, ec) || fs::exists(keyFile, ec)) return false;

  Key key(EVP_EC_gen("P-256"));
  if (!key) return OpenSSLError("generate key");
  Result<Cert> cert = MakeCertificate(key.get(), CertificateHostName(hostName));
  if (!cert) return std::unexpected(cert.error());

  Result<File> keyOut = CreateExclusive(keyFile, 0600);
  if (!keyOut) return std::unexpected(keyOut.error());
  // A key without its certificate would stop the next start from making a new pair.
  auto discard = [&] { fs::remove(keyFile, ec); };
  if (PEM_write_PrivateKey(keyOut->get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      std::fclose(keyOut->release()) != 0) {
    discard();
    return OpenSSLError("write " + keyFile.string());
  }
  Result<File> certOut = CreateExclusive(certFile, 0644);
  if (!certOut) {
    discard();
    return std::unexpected(certOut.error());
  }
  if (PEM_write_X509(certOut->get(), cert->get()) != 1 || std::fclose(certOut->release()) != 0) {
    discard();
    fs::remove(certFile, ec);
    return OpenSSLError("write " + certFile.string());
  }
  return true;
}

}  // namespace tw::httpd
