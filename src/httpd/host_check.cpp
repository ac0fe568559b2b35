#include "httpd/host_check.h"

#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <Poco/Net/IPAddress.h>

#include <algorithm>
#include <cctype>

#include "util/text.h"

namespace tw::httpd {
namespace {

// Lower-case and without the closing dot of a fully qualified name.
std::string HostLower(std::string_view s) {
  std::string out = util::AsciiLower(s);
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Only the strict forms: "127.0.0.1", "[::1]". Browsers write other spellings of an address
// (2130706433, 127.1) in the strict form before sending them.
bool IsIPLiteral(std::string_view name) {
  Poco::Net::IPAddress address;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    return Poco::Net::IPAddress::tryParse(std::string(name.substr(1, name.size() - 2)), address) &&
           address.family() == Poco::Net::IPAddress::IPv6;
  }
  int dots = static_cast<int>(std::count(name.begin(), name.end(), '.'));
  return dots == 3 && Poco::Net::IPAddress::tryParse(std::string(name), address) &&
         address.family() == Poco::Net::IPAddress::IPv4;
}

std::vector<std::string> LookUpMachineNames() {
  std::vector<std::string> names;
  try {
    std::string host = Poco::Net::DNS::hostName();
    if (!host.empty()) names.push_back(HostLower(host));
    std::string canonical = Poco::Net::DNS::hostByName(host).name();
    if (!canonical.empty()) names.push_back(HostLower(canonical));
    if (auto dot = host.find('.'); dot != std::string::npos) names.push_back(HostLower(host.substr(0, dot)));
  } catch (const Poco::Exception&) {
    // A machine whose name doesn't resolve is still reached by address and "localhost".
  }
  return names;
}

}  // namespace

std::string HostName(std::string_view host) {
  std::string_view name = host;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return {};
    name = host.substr(0, close + 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && AllDigits(rest.substr(1)))) return {};
    return HostLower(name);
  }
  if (auto colon = host.find(':'); colon != std::string_view::npos) {
    if (!AllDigits(host.substr(colon + 1))) return {};
    name = host.substr(0, colon);
  }
  if (name.empty()) return {};
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return {};
  }
  return HostLower(name);
}

HostCheck::HostCheck(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!name.empty()) names_.push_back(HostLower(name));
  }
}

bool HostCheck::IsOwnMachineName(std::string_view name) const {
  std::call_once(lookedUp_, [this] { machineNames_ = LookUpMachineNames(); });
  return std::find(machineNames_.begin(), machineNames_.end(), name) != machineNames_.end();
}

bool HostCheck::Allows(std::string_view host) const {
  std::string name = HostName(host);
  if (name.empty()) return false;
  if (name == "localhost" || IsIPLiteral(name)) return true;
  if (std::find(names_.begin(), names_.end(), name) != names_.end()) return true;
  return IsOwnMachineName(name);
}

}  // namespace tw::httpd
