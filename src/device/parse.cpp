// Reading the two host status answers. Printers differ in spacing and hex letter case and may
// stop early; everything else (a stray byte inside a field, a cut-off group) is no answer,
// because a misread counter would confirm a label that never printed.
#include <cctype>
#include <string_view>
#include <vector>

#include "device/status.h"

namespace tw::device {
namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr size_t kFirstLineFields = 12;
constexpr size_t kSecondLineFields = 11;
constexpr size_t kMaxFieldDigits = 12;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The comma-separated numbers of one framed line, or nothing when a field is not digits.
std::optional<std::vector<std::int64_t>> DigitFields(std::string_view line) {
  std::vector<std::int64_t> fields;
  while (true) {
    size_t comma = line.find(',');
    std::string_view field = TrimBlanks(line.substr(0, comma));
    if (field.empty() || field.size() > kMaxFieldDigits) return std::nullopt;
    std::int64_t value = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    fields.push_back(value);
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// The contents of every complete STX..ETX frame, in order.
std::vector<std::string_view> Frames(std::string_view bytes) {
  std::vector<std::string_view> frames;
  size_t at = 0;
  while ((at = bytes.find(kStx, at)) != std::string_view::npos) {
    size_t end = bytes.find(kEtx, at + 1);
    if (end == std::string_view::npos) break;
    // A second STX before the ETX means the earlier frame was cut off: start over there.
    size_t restart = bytes.find(kStx, at + 1);
    if (restart < end) {
      at = restart;
      continue;
    }
    frames.push_back(bytes.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return frames;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

size_t FindNoCase(std::string_view text, std::string_view word, size_t from = 0) {
  if (word.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, word.size()), word)) return i;
  }
  return std::string_view::npos;
}

void SkipSpaces(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly eight hex digits, not followed by a ninth.
std::optional<std::uint32_t> HexGroup(std::string_view& text) {
  if (text.size() < 8) return std::nullopt;
  std::uint32_t value = 0;
  for (size_t i = 0; i < 8; ++i) {
    int digit = HexValue(text[i]);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  if (text.size() > 8 && HexValue(text[8]) >= 0) return std::nullopt;
  text.remove_prefix(8);
  return value;
}

struct FlagLine {
  bool flag = false;
  std::uint32_t group2 = 0;
  std::uint32_t group1 = 0;
};

// " 1 00000000 00000005" after the "ERRORS:" or "WARNINGS:" label, up to the end of its line.
std::optional<FlagLine> ParseFlagLine(std::string_view& text) {
  FlagLine line;
  SkipSpaces(text);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  line.flag = text.front() != '0';
  text.remove_prefix(1);
  if (text.empty() || (text.front() != ' ' && text.front() != '\t')) return std::nullopt;
  SkipSpaces(text);
  auto group2 = HexGroup(text);
  if (!group2) return std::nullopt;
  SkipSpaces(text);
  auto group1 = HexGroup(text);
  if (!group1) return std::nullopt;
  SkipSpaces(text);
  if (!text.empty() && text.front() != '\r' && text.front() != '\n' && text.front() != kEtx) return std::nullopt;
  line.group2 = *group2;
  line.group1 = *group1;
  return line;
}

}  // namespace

std::optional<HostStatus> ParseHostStatus(std::string_view bytes) {
  auto frames = Frames(bytes);
  for (size_t i = 0; i < frames.size(); ++i) {
    auto first = DigitFields(frames[i]);
    if (!first || first->size() < kFirstLineFields) continue;
    HostStatus status;
    const auto& a = *first;
    status.paperOut = a[1] != 0;
    status.paused = a[2] != 0;
    status.formatsInBuffer = a[4] > 999 ? 999 : static_cast<int>(a[4]);
    status.bufferFull = a[5] != 0;
    status.underTemperature = a[10] != 0;
    status.overTemperature = a[11] != 0;
    if (i + 1 < frames.size()) {
      auto second = DigitFields(frames[i + 1]);
      if (second && second->size() >= kSecondLineFields) {
        const auto& b = *second;
        status.haveSecondLine = true;
        status.headUp = b[2] != 0;
        status.ribbonOut = b[3] != 0;
        status.labelsRemaining = b[8];
        status.lines = 2;
        if (i + 2 < frames.size() && DigitFields(frames[i + 2])) status.lines = 3;
      }
    }
    return status;
  }
  return std::nullopt;
}

std::optional<ExtendedStatus> ParseExtendedStatus(std::string_view bytes) {
  size_t heading = FindNoCase(bytes, "PRINTER STATUS");
  if (heading == std::string_view::npos) return std::nullopt;
  size_t errorsAt = FindNoCase(bytes, "ERRORS:", heading);
  if (errorsAt == std::string_view::npos) return std::nullopt;
  // Only blanks may stand between the heading and its first line.
  if (!TrimBlanks(bytes.substr(heading + 14, errorsAt - heading - 14)).empty()) return std::nullopt;
  std::string_view rest = bytes.substr(errorsAt + 7);
  auto errors = ParseFlagLine(rest);
  if (!errors) return std::nullopt;
  ExtendedStatus status;
  status.errorFlag = errors->flag;
  status.errors = errors->group1;
  status.errors2 = errors->group2;
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  if (rest.size() >= 9 && EqualsNoCase(rest.substr(0, 9), "WARNINGS:")) {
    rest.remove_prefix(9);
    auto warnings = ParseFlagLine(rest);
    if (!warnings) return std::nullopt;
    status.haveWarnings = true;
    status.warningFlag = warnings->flag;
    status.warnings = warnings->group1;
    status.warnings2 = warnings->group2;
  }
  return status;
}

}  // namespace tw::device
