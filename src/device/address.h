#pragma once
// Where a network label printer listens for raw jobs and status queries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::device {

constexpr std::uint16_t kRawPort = 9100;

struct Address {
  std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
  std::uint16_t port = kRawPort;

  // "host:port", with an IPv6 address in brackets: "[fe80::1]:9100".
  std::string Text() const;
  bool operator==(const Address&) const = default;
};

// The address of a spooler device URI "socket://HOST[:PORT][/...][?...]" (9100 when the port is
// absent; letter case of the scheme is free), or nothing for any other URI.
std::optional<Address> AddressFromDeviceUri(std::string_view uri);

// The address of a configured "host:port" ("host" alone means port 9100; IPv6 in brackets), or
// nothing when it is not one.
std::optional<Address> AddressFromHostPort(std::string_view text);

}  // namespace tw::device
