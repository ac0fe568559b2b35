#pragma once
// Which names the service answers to. A page on another site that makes its own domain resolve to
// this machine (DNS rebinding) reaches the service with that domain in the Host header; refusing
// names the service doesn't go by keeps such a page out of every route.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>


namespace tw::httpd {

class HostCheck {
 public:
  // Accepts IP literals, "localhost", the machine's own host name (short and fully qualified)
  // and `names` (empty ones are ignored).
  explicit HostCheck(const std::vector<std::string>& names);

  // Whether a Host header value ("name", "name:port", "[v6]:port") names this service. A request
  // without a Host header (HTTP/1.0) passes: browsers always send one.
  bool Allows(std::string_view host) const;

 private:
  bool IsOwnMachineName(std::string_view name) const;

  std::vector<std::string> names_;
  // The machine's names are looked up once, on the first Host that needs them.
  mutable std::once_flag lookedUp_;
  mutable std::vector<std::string> machineNames_;
};

// The name part of a Host header value, lower-case and without a closing dot; "" when the value
// is not a host with an optional port. IPv6 literals keep their brackets.
std::string HostName(std::string_view host);

}  // namespace tw::httpd
