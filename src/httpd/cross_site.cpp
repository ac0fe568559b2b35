#include "httpd/cross_site.h"

#include <fmt/format.h>

#include <cctype>
#include <string>

#include "util/log.h"
#include "util/text.h"

namespace tw::httpd {
namespace {

// "scheme://host:port" of an absolute http(s) URL, with the scheme's port made explicit; "" when
// the URL has no such authority.
std::string AuthorityOf(std::string_view url) {
  std::string scheme;
  if (url.starts_with("http://")) {
    scheme = "http";
  } else if (url.starts_with("https://")) {
    scheme = "https";
  } else {
    return {};
  }
  url.remove_prefix(scheme.size() + 3);
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string out = util::AsciiLower(authority);
  bool hasPort = !out.empty() && out.find(':', out.starts_with('[') ? out.find(']') : 0) != std::string::npos;
  if (!hasPort) out += scheme == "https" ? ":443" : ":80";
  return scheme + "://" + out;
}

// The request's own "host:port", as the client addressed it.
std::string OwnAuthority(const Request& request) {
  std::string host = request.Header("Host");
  return AuthorityOf((request.Secure() ? "https://" : "http://") + host);
}

}  // namespace

bool isCrossSiteRequest(const Request& request) {
  std::string own = OwnAuthority(request);
  // An Origin speaks for itself whatever else the request says; "null" and odd schemes name no
  // address of ours.
  std::string origin = request.Header("Origin");
  if (!origin.empty() && AuthorityOf(origin) != own) return true;
  std::string site = util::AsciiLower(request.Header("Sec-Fetch-Site"));
  if (!site.empty()) return site != "same-origin" && site != "none";
  if (!origin.empty()) return false;
  std::string referer = request.Header("Referer");
  if (!referer.empty()) return AuthorityOf(referer) != own;
  return false;  // not a browser acting for a page: nothing to tell
}

bool refuseCrossSite(const Request& request, Reply& reply, std::string_view what) {
  if (!isCrossSiteRequest(request)) return false;
  log::Printf("Refused a cross-site {} from {} (Origin {}, Referer {}, Sec-Fetch-Site {})", what,
              request.ClientAddress(), log::Quote(request.Header("Origin")), log::Quote(request.Header("Referer")),
              log::Quote(request.Header("Sec-Fetch-Site")));
  // "Forbidden" first, as before; then why, for the person whose browser was sent.
  reply.Error(fmt::format("Forbidden: a page of another site may not ask for a {} through your browser", what), 403);
  return true;
}

}  // namespace tw::httpd
