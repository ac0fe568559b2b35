#include "webserver/redirect_target.h"

#include <Poco/Net/IPAddress.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "httpd/host_check.h"
#include "util/text.h"

namespace tw::webserver {
namespace {

bool IsIPLiteral(std::string_view name) {
  Poco::Net::IPAddress address;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    return Poco::Net::IPAddress::tryParse(std::string(name.substr(1, name.size() - 2)), address) &&
           address.family() == Poco::Net::IPAddress::IPv6;
  }
  return std::count(name.begin(), name.end(), '.') == 3 && Poco::Net::IPAddress::tryParse(std::string(name), address) &&
         address.family() == Poco::Net::IPAddress::IPv4;
}

bool IsOwnHost(const configuration::Config& config, std::string_view authority) {
  // "user@host" reads as another host to some and as credentials to others.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string name = httpd::HostName(authority);
  if (name.empty()) return false;
  if (name == "localhost" || IsIPLiteral(name)) return true;
  if (!config.Host.empty() && name == httpd::HostName(config.Host)) return true;
  if (config.AllowedHosts) {
    for (const std::string& allowed : *config.AllowedHosts) {
      if (!allowed.empty() && name == httpd::HostName(allowed)) return true;
    }
  }
  return false;
}

// The length of a URL scheme at the start of `target` ("http" of "http://x"), 0 when there is none.
size_t SchemeLength(std::string_view target) {
  if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return 0;
  for (size_t i = 1; i < target.size(); ++i) {
    char c = target[i];
    if (c == ':') return i;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

bool isAllowedRedirect(const configuration::Config& config, std::string_view target) {
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  std::string_view rest;
  if (target.starts_with("//")) {
    rest = target.substr(2);  // another host, on the request's own scheme
  } else if (size_t scheme = SchemeLength(target); scheme > 0) {
    std::string_view name = target.substr(0, scheme);
    if (!util::EqualFold(name, "http") && !util::EqualFold(name, "https")) return false;
    rest = target.substr(scheme + 1);
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
  } else {
    return true;  // a path on this service
  }
  return IsOwnHost(config, rest.substr(0, rest.find_first_of("/?#")));
}

}  // namespace tw::webserver
