#include "ghostscript/limits.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "util/log.h"

namespace tw::ghostscript {

std::optional<Limits> ParseLimits(std::string_view text) {
  Limits limits;
  while (!text.empty()) {
    std::string_view item = text.substr(0, text.find(','));
    text.remove_prefix(std::min(text.size(), item.size() + 1));
    auto eq = item.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = item.substr(0, eq), digits = item.substr(eq + 1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value <= 0) return std::nullopt;
    if (name == "seconds") {
      limits.time = std::chrono::seconds(value);
    } else if (name == "pages") {
      limits.pages = value;
    } else if (name == "bytes") {
      limits.bytes = value;
    } else {
      return std::nullopt;
    }
  }
  return limits;
}

Limits DocumentLimits() {
  const char* text = std::getenv(std::string(kTestLimitsVariable).c_str());
  if (text == nullptr) return {};
  if (auto limits = ParseLimits(text)) return *limits;
  log::Printf("{} is not of the form seconds=N,pages=N,bytes=N: using the default limits", kTestLimitsVariable);
  return {};
}

std::string StoppedReason(std::string_view stopped, const Limits& limits) {
  if (stopped == "time limit") return fmt::format("time limit of {} s reached", limits.time.count());
  if (stopped == "client gone") return "the client went away";
  return std::string(stopped);
}

}  // namespace tw::ghostscript
