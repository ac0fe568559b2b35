#include "configuration/heartbeat_url.h"

#include <memory>

#include <curl/curl.h>

#include "util/log.h"

namespace tw::configuration {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::unexpected<Error> parseError(const std::string& url, std::string_view reason) {
  return Fail(fmt::format("parse {}: {}", log::Quote(url), reason));
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

Result<HeartbeatTarget> CheckHeartbeatURL(const std::string& url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return parseError(url, "net/url: invalid control character in URL");
  }
  // A scheme is a letter followed by letters, digits, "+", "-" or ".", ended by a colon.
  std::string scheme;
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (isLetter(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return parseError(url, "missing protocol scheme");
      scheme = url.substr(0, i);
    }
    break;
  }
  if (scheme.empty()) {
    // Without a scheme the address is a relative path, whose first segment can't hold a colon.
    std::string path = url.substr(0, url.find_first_of("?#"));
    size_t colon = path.find(':');
    if (colon != std::string::npos && colon < path.find('/')) {
      return parseError(url, "first path segment in URL cannot contain colon");
    }
  }
  std::string lowered = lower(scheme);
  if (lowered != "http" && lowered != "https") {
    return HeartbeatTarget{false, fmt::format("Post {}: unsupported protocol scheme {}", log::Quote(url),
                                              log::Quote(scheme))};
  }
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return parseError(url, "out of memory");
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return parseError(url, curl_url_strerror(rc));
  }
  return HeartbeatTarget{true, ""};
}

}  // namespace tw::configuration
