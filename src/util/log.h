#pragma once
// The process-wide log. Every line reads "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message".
//
//   log::Println("Unable to open config.json");          // operands joined by single blanks
//   log::Printf("Open printer, {} failed: {}", log::Quote(name), err);
//
// Lines are written whole, one at a time, so lines of different threads never interleave.

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/error.h"

namespace tw::log {

// Where finished lines go. Write receives one whole line including its line feed.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view line) = 0;
};

// Replaces the destination of all log lines (standard error until the first call) and returns
// the previous one.
std::unique_ptr<Writer> SetOutput(std::unique_ptr<Writer> writer);

// Formats the prefix and hands the finished line to the current writer.
void Output(const std::source_location& where, std::string_view message);

// Go's %q: the text in double quotes with quotes, backslashes and control characters escaped.
std::string Quote(std::string_view text);

namespace detail {
template <typename T>
void AppendOperand(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}
}  // namespace detail

// Line-style logging: operands joined with single blanks.
template <typename... Args>
struct Println {
  explicit Println(const Args&... args, std::source_location where = std::source_location::current()) {
    std::string message;
    bool first = true;
    ((first ? void() : void(message += ' '), first = false, detail::AppendOperand(message, args)), ...);
    Output(where, message);
  }
};
template <typename... Args>
Println(const Args&...) -> Println<Args...>;

// A format string that remembers where it was written.
template <typename... Args>
struct FormatAt {
  fmt::format_string<Args...> format;
  std::source_location where;
  template <typename S>
  consteval FormatAt(const S& s, std::source_location w = std::source_location::current()) : format(s), where(w) {}
};

// Format-style logging with fmt's "{}" placeholders.
template <typename... Args>
void Printf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  Output(format.where, fmt::format(format.format, std::forward<Args>(args)...));
}

// Collects lines in memory for as long as it lives; for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // The messages logged so far, without prefixes or line feeds.
  std::vector<std::string> Messages() const;
  // Every line as written, prefixes included.
  std::string Text() const;

 struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tw::log
