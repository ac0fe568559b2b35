#pragma once
// The error value that travels between packages.

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace tw {

// A failure described by its text; the text is what gets logged.
struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  const std::string& what() const { return message; }
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("no such printer");`
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

}  // namespace tw

template <>
struct fmt::formatter<tw::Error> : fmt::formatter<std::string_view> {
  auto format(const tw::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
