// Printer addresses from device URIs and from the configuration. Only names and literal
// addresses pass: anything that could smuggle a path, credentials or a second host is refused.
#include "device/address.h"

#include <algorithm>
#include <cctype>

namespace tw::device {
namespace {

bool IsHostNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

bool IsIpv6Char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]" or "[v6]:port".
std::optional<Address> ParseAuthority(std::string_view text) {
  Address address;
  std::string_view rest;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view v6 = text.substr(1, close - 1);
    if (v6.find(':') == std::string_view::npos || !std::all_of(v6.begin(), v6.end(), IsIpv6Char)) return std::nullopt;
    address.host = std::string(v6);
    rest = text.substr(close + 1);
  } else {
    size_t colon = text.find(':');
    std::string_view host = text.substr(0, colon);
    if (host.empty() || host.size() > 253 || !std::all_of(host.begin(), host.end(), IsHostNameChar))
      return std::nullopt;
    address.host = std::string(host);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (rest.empty()) return address;
  if (rest.front() != ':') return std::nullopt;
  auto port = ParsePort(rest.substr(1));
  if (!port) return std::nullopt;
  address.port = *port;
  return address;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string Address::Text() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return out + ":" + std::to_string(port);
}

std::optional<Address> AddressFromDeviceUri(std::string_view uri) {
  constexpr std::string_view kScheme = "socket://";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) return std::nullopt;
  }
  std::string_view authority = uri.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?"));
  return ParseAuthority(authority);
}

std::optional<Address> AddressFromHostPort(std::string_view text) { return ParseAuthority(Trimmed(text)); }

}  // namespace tw::device
