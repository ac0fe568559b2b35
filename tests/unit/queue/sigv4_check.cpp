#include "sigv4_check.h"

#include <algorithm>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace tw::queue::test {
namespace {

std::string hex(const unsigned char* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hex(digest, sizeof digest);
}

std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &size);
  return std::string(reinterpret_cast<char*>(out), size);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string headerValue(const SignedRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (lower(key) == name) return trim(value);
  }
  return "";
}

std::string canonicalQuery(const std::string& query) {
  if (query.empty()) return "";
  std::vector<std::string> parts;
  std::stringstream in(query);
  for (std::string part; std::getline(in, part, '&');) parts.push_back(part.find('=') == std::string::npos ? part + "=" : part);
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "&") + p;
  return out;
}

}  // namespace

bool ParseAuthorization(const std::string& header, Authorization& out) {
  const std::string prefix = "AWS4-HMAC-SHA256 ";
  if (header.rfind(prefix, 0) != 0) return false;
  std::stringstream in(header.substr(prefix.size()));
  for (std::string part; std::getline(in, part, ',');) {
    part = trim(part);
    size_t eq = part.find('=');
    if (eq == std::string::npos) return false;
    std::string name = part.substr(0, eq), value = part.substr(eq + 1);
    std::stringstream fields(value);
    if (name == "Credential") {
      std::getline(fields, out.accessKey, '/');
      std::getline(fields, out.date, '/');
      std::getline(fields, out.region, '/');
      std::getline(fields, out.service, '/');
    } else if (name == "SignedHeaders") {
      for (std::string h; std::getline(fields, h, ';');) out.signedHeaders.push_back(h);
    } else if (name == "Signature") {
      out.signature = value;
    }
  }
  return !out.signature.empty() && !out.signedHeaders.empty();
}

std::string ComputeSignature(const SignedRequest& request, const std::vector<std::string>& signedHeaders,
                             const std::string& secret, const std::string& region, const std::string& service) {
  std::string canonicalHeaders, names;
  for (const auto& name : signedHeaders) {
    canonicalHeaders += name + ":" + headerValue(request, name) + "\n";
    names += (names.empty() ? "" : ";") + name;
  }
  std::string canonical = request.method + "\n" + request.path + "\n" + canonicalQuery(request.query) + "\n" +
                          canonicalHeaders + "\n" + names + "\n" + sha256Hex(request.body);
  std::string when = headerValue(request, "x-amz-date");
  std::string day = when.substr(0, 8);
  std::string scope = day + "/" + region + "/" + service + "/aws4_request";
  std::string toSign = "AWS4-HMAC-SHA256\n" + when + "\n" + scope + "\n" + sha256Hex(canonical);
  std::string key = hmac(hmac(hmac(hmac("AWS4" + secret, day), region), service), "aws4_request");
  std::string signature = hmac(key, toSign);
  return hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

}  // namespace tw::queue::test
