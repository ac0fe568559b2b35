#pragma once
// The host's own network addresses, as reported in heartbeats.

#include <optional>
#include <string>
#include <vector>

namespace tw::detecthost {

// The IPv4 addresses of the host's interfaces, loopback addresses left out, in the system's
// order, as dotted decimal. nullopt when no address qualifies; an empty list when the system
// can't be asked.
std::optional<std::vector<std::string>> LocalIP4Addrs();

}  // namespace tw::detecthost
