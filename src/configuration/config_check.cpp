#include "configuration/config_check.h"

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <fmt/format.h>

#include <charconv>

#include "configuration/config_file.h"
#include "configuration/heartbeat_url.h"
#include "util/log.h"

namespace tw::configuration {
namespace {

// A port key's problem, if any; `required` refuses an empty text.
std::optional<std::string> PortProblem(std::string_view key, const std::string& port, bool required) {
  if (port.empty() && !required) return std::nullopt;
  if (ParsePort(port)) return std::nullopt;
  return fmt::format("{} {} is not a port number from 0 to 65535", key, log::Quote(port));
}

}  // namespace

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Result<void> CheckListenHost(const std::string& host) {
  if (host.empty()) return {};
  // Resolved and bound as the listeners do, on a port of the system's choosing, so that a port in
  // use (which start-up works around) does not count against the host.
  try {
    Poco::Net::ServerSocket socket;
    socket.bind(Poco::Net::SocketAddress(host, "0"), true, false);
  } catch (const Poco::Exception& e) {
    return Fail(e.displayText());
  }
  return {};
}

std::vector<std::string> ConfigProblems(const Config& candidate) {
  std::vector<std::string> problems;
  if (auto listen = CheckListenHost(candidate.Host); !listen) {
    problems.push_back(
        fmt::format("this machine can't listen on host {}: {}", log::Quote(candidate.Host), listen.error()));
  }
  if (auto p = PortProblem("port", candidate.Port(), false)) problems.push_back(*p);
  if (auto p = PortProblem("secure_port", candidate.SecurePort, candidate.UseSSL)) {
    problems.push_back(*p);
  } else if (auto secure = ParsePort(candidate.SecurePort), plain = ParsePort(candidate.Port());
             candidate.UseSSL && secure && plain && *secure != 0 && *secure == *plain) {
    // Both listeners on one port: the second would never start.
    problems.push_back(fmt::format("secure_port {} is the port of plain HTTP too", log::Quote(candidate.SecurePort)));
  }
  if (!candidate.HeartBeatURL.empty()) {
    auto target = CheckHeartbeatURL(candidate.HeartBeatURL);
    if (!target || !target->supported) {
      problems.push_back(
          fmt::format("heart_beat_url {} is not an http or https address", log::Quote(candidate.HeartBeatURL)));
    }
  }
  return problems;
}

std::vector<std::string> ConfigTextProblems(std::string_view text) {
  Config candidate;
  if (auto parsed = ParseConfig(text, candidate); !parsed) return {parsed.error().message};
  return ConfigProblems(candidate);
}

}  // namespace tw::configuration
