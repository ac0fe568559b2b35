#include "detecthost/detecthost.h"

#ifdef _WIN32
#include <Poco/Net/NetworkInterface.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

#include <memory>

namespace tw::detecthost {

#ifdef _WIN32

std::optional<std::vector<std::string>> LocalIP4Addrs() {
  std::vector<std::string> found;
  try {
    for (const auto& nic : Poco::Net::NetworkInterface::list(false, false)) {
      for (const auto& entry : nic.addressList()) {
        const auto& ip = entry.get<Poco::Net::NetworkInterface::IP_ADDRESS>();
        if (ip.family() != Poco::Net::IPAddress::IPv4 || ip.isLoopback()) continue;
        found.push_back(ip.toString());
      }
    }
  } catch (...) {
    return std::vector<std::string>();
  }
  if (found.empty()) return std::nullopt;
  return found;
}

#else

std::optional<std::vector<std::string>> LocalIP4Addrs() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::vector<std::string>();
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
  std::vector<std::string> found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    std::uint32_t host = ntohl(address->sin_addr.s_addr);
    if ((host >> 24) == 127) continue;  // 127.0.0.0/8
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    found.emplace_back(text);
  }
  if (found.empty()) return std::nullopt;
  return found;
}

#endif

}  // namespace tw::detecthost
