#include "preview/commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tw::preview {
namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Field data and comments run to the next format prefix only: a '~' inside them is text.
bool RunsToFormatPrefix(std::string_view name) { return name == "FD" || name == "FV" || name == "FX"; }

}  // namespace

bool CommandReader::Next(Command& command) {
  while (true) {
    while (at_ < text_.size() && text_[at_] != format_ && text_[at_] != control_) ++at_;
    if (at_ >= text_.size()) return false;
    command.control = text_[at_] == control_ && control_ != format_;
    command.offset = at_;
    std::size_t p = at_ + 1;
    // Line breaks between a prefix and its name are ignored like everywhere else.
    auto takeLetter = [&]() -> char {
      while (p < text_.size() && IsLineBreak(text_[p])) ++p;
      return p < text_.size() ? text_[p++] : '\0';
    };
    char first = Upper(takeLetter());
    if (first == '\0') {
      at_ = text_.size();
      return false;
    }
    command.name.assign(1, first);
    // ^A is the one command named by a single letter; the font's name follows it.
    if (!(first == 'A' && !command.control)) {
      char second = Upper(takeLetter());
      if (second != '\0') command.name += second;
    }
    std::size_t end = p;
    const bool change = command.name == "CC" || command.name == "CT" || command.name == "CD";
    if (change) {
      // The new character is the one parameter; what follows it is the next command.
      while (end < text_.size() && IsLineBreak(text_[end])) ++end;
      if (end < text_.size()) ++end;
    } else if (command.name == "GF" && p < text_.size() && (Upper(text_[p]) == 'B' || Upper(text_[p]) == 'C')) {
      // Binary graphic data may hold any byte: its length comes from the byte count.
      std::size_t commas = 0, q = p;
      while (q < text_.size() && commas < 4) {
        if (text_[q] == delimiter_) ++commas;
        ++q;
      }
      long long count = 0;
      std::string_view counts = text_.substr(p, q - p);
      std::size_t c1 = counts.find(delimiter_);
      if (c1 != std::string_view::npos) {
        std::string_view n = counts.substr(c1 + 1);
        n = n.substr(0, n.find(delimiter_));
        while (!n.empty() && (n.front() == ' ' || IsLineBreak(n.front()))) n.remove_prefix(1);
        std::from_chars(n.data(), n.data() + n.size(), count);
      }
      end =
          commas == 4
              ? q + static_cast<std::size_t>(std::clamp<long long>(count, 0, static_cast<long long>(text_.size() - q)))
              : text_.size();
    } else {
      bool formatOnly = !command.control && RunsToFormatPrefix(command.name);
      while (end < text_.size() && text_[end] != format_ && (formatOnly || text_[end] != control_)) ++end;
    }
    command.args = text_.substr(p, end - p);
    at_ = end;

    // Prefix and delimiter changes take effect at once and are not passed on.
    std::string_view n = command.name;
    if (change) {
      std::size_t k = 0;
      while (k < command.args.size() && IsLineBreak(command.args[k])) ++k;
      if (k < command.args.size()) {
        char c = command.args[k];
        if (n == "CC") format_ = c;
        if (n == "CT") control_ = c;
        if (n == "CD") delimiter_ = c;
      }
      continue;
    }
    return true;
  }
}

Params::Params(std::string_view args, char delimiter) {
  std::string current;
  for (char c : args) {
    if (IsLineBreak(c)) continue;
    if (c == delimiter) {
      parts_.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  parts_.push_back(std::move(current));
}

int Params::Int(std::size_t i, int otherwise, int lo, int hi) const {
  std::string_view s = Text(i);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr == s.data() || std::isnan(v)) return otherwise;
  if (v < lo) return lo;
  if (v > hi) return hi;
  return static_cast<int>(v);
}

double Params::Real(std::size_t i, double otherwise) const {
  std::string_view s = Text(i);
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr == s.data() || !std::isfinite(v)) return otherwise;
  return v;
}

char Params::Letter(std::size_t i, char otherwise) const {
  std::string_view s = Text(i);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s.empty() ? otherwise : Upper(s.front());
}

}  // namespace tw::preview
