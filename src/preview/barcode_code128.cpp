// ZPL's Code 128 (^BC) in modes N and U, encoded here because the printer's subsets are the
// field's own choice: the '>' invocation codes pick start characters, subset switches and
// function characters, and the symbol's width depends on them.
#include <fmt/format.h>

#include <array>
#include <cstddef>

#include "preview/barcode.h"

namespace tw::preview {
namespace {

enum Subset { kA, kB, kC };
constexpr int kShift = 98, kCodeC = 99, kCodeB = 100, kCodeA = 101, kFnc1 = 102, kStartA = 103, kStartB = 104,
              kStartC = 105, kStop = 106;

// Bar, space, bar, space, bar, space widths of each symbol character; the stop has a final bar.
constexpr std::array<std::string_view, 107> kWidths = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The symbol character a '>' invocation code stands for (-1: not an invocation code).
int InvocationValue(char code) {
  switch (code) {
    case '<':
      return 62;
    case '0':
      return 30;
    case '=':
      return 94;
    case '1':
      return 95;
    case '2':
      return 96;
    case '3':
      return 97;
    case '4':
      return kShift;
    case '5':
      return kCodeC;
    case '6':
      return kCodeB;
    case '7':
      return kCodeA;
    case '8':
      return kFnc1;
    default:
      return -1;
  }
}

// The subset that follows `value` in `subset`, and whether it shifts the next character only.
Subset SubsetAfter(Subset subset, int value, bool& shift) {
  shift = false;
  if (subset == kC) return value == kCodeB ? kB : value == kCodeA ? kA : kC;
  if (value == kCodeC) return kC;
  if (value == kShift) shift = true;
  if (subset == kA && value == kCodeB) return kB;
  if (subset == kB && value == kCodeA) return kA;
  return subset;
}

// The interpretation-line character of data value `value` in subset A or B (0: none).
char PrintedChar(Subset subset, int value) {
  if (value < 64 || (subset == kB && value < 96)) return static_cast<char>(value + 32);
  return 0;
}

void Finish(std::vector<int>& values) {
  int sum = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) sum = (sum + static_cast<int>(i) * values[i]) % 103;
  values.push_back(sum % 103);
  values.push_back(kStop);
}

// Subset B takes the text as it is; subsets A and C take pairs of digits, each pair one symbol
// character (in C the pair as printed, in A the character of that value). As on the printer, a
// non-digit opening a pair is skipped, a non-digit closing one voids the pair, and an unpaired
// digit before an invocation code or at the end is dropped.
std::expected<Code128Symbol, std::string> EncodeNormal(std::string_view data, bool check_digit) {
  Code128Symbol out;
  Subset subset = kB;
  std::size_t i = 0;
  if (data.size() >= 2 && data[0] == '>' && (data[1] == '9' || data[1] == ':' || data[1] == ';')) {
    subset = data[1] == '9' ? kA : data[1] == ':' ? kB : kC;
    i = 2;
  }
  out.values.push_back(subset == kA ? kStartA : subset == kB ? kStartB : kStartC);
  bool shift = false;
  // Adds symbol character `value` read in subset `current`; a pair of digits in subset C prints
  // as those digits, an invocation code there prints nothing.
  auto emit = [&](Subset current, int value, bool digit_pair) {
    out.values.push_back(value);
    if (current == kC) {
      if (digit_pair) {
        out.human_readable += static_cast<char>('0' + value / 10);
        out.human_readable += static_cast<char>('0' + value % 10);
      }
    } else if (value < 96) {
      if (char c = PrintedChar(current, value)) out.human_readable += c;
    }
    const bool was_shift = shift;
    subset = SubsetAfter(subset, value, shift);
    if (was_shift) shift = false;
  };
  while (i < data.size()) {
    const Subset current = shift ? (subset == kA ? kB : kA) : subset;
    if (data[i] == '>' && i + 1 < data.size()) {
      const char code = data[i + 1];
      int value = InvocationValue(code);
      if (value < 0 && (code == '9' || code == ':' || code == ';')) {
        // A start code inside the data switches to its subset.
        const Subset to = code == '9' ? kA : code == ':' ? kB : kC;
        value = to == subset ? -2 : to == kA ? kCodeA : to == kB ? kCodeB : kCodeC;
      }
      if (value >= 0) emit(current, value, false);
      if (value != -1) {
        i += 2;
        continue;
      }
    }
    if (current == kA || current == kC) {
      if (!IsDigit(data[i]) || i + 1 == data.size() || data[i + 1] == '>') {
        ++i;
      } else if (!IsDigit(data[i + 1])) {
        i += 2;
      } else {
        emit(current, (data[i] - '0') * 10 + (data[i + 1] - '0'), true);
        i += 2;
      }
      continue;
    }
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 128) return std::unexpected(fmt::format("Code 128 has no character 0x{:02X}", c));
    if (c < 32) return std::unexpected(fmt::format("control character 0x{:02X} is not in Code 128 subset B", c));
    emit(kB, c - 32, false);
    ++i;
  }
  if (out.values.size() == 1) return std::unexpected(std::string("no characters left to encode in Code 128"));
  const std::string& printed = out.human_readable;
  if (check_digit && printed.find_first_not_of("0123456789") == std::string::npos) {
    // The mod-10 digit of the printed digits, one more character (from subset B after subset C).
    const char digit = Gs1CheckDigit(printed);
    if (subset == kC) out.values.push_back(kCodeB);
    out.values.push_back(digit - 32);
    out.human_readable += digit;
  }
  if (out.values.size() > 1 + 232) return std::unexpected(std::string("Code 128 data too long"));
  Finish(out.values);
  return out;
}

// UCC case mode: 19 digits (cut or filled with zeros on the right), its check digit, after FNC1.
std::expected<Code128Symbol, std::string> EncodeUccCase(std::string_view data) {
  std::string digits;
  for (char c : data) {
    if (!IsDigit(c)) return std::unexpected(std::string("Code 128 UCC case mode takes digits only"));
    if (digits.size() < 19) digits += c;
  }
  digits.resize(19, '0');
  digits += Gs1CheckDigit(digits);
  Code128Symbol out;
  out.values = {kStartC, kFnc1};
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.values.push_back((digits[i] - '0') * 10 + (digits[i + 1] - '0'));
  Finish(out.values);
  out.human_readable = "(" + digits.substr(0, 2) + ")" + digits.substr(2);
  return out;
}

}  // namespace

char Gs1CheckDigit(std::string_view digits) {
  int sum = 0, weight = 3;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, weight = 4 - weight) sum += (*it - '0') * weight;
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string_view Code128Widths(int value) { return value >= 0 && value <= kStop ? kWidths[value] : ""; }

std::expected<Code128Symbol, std::string> EncodeZplCode128(std::string_view data, char mode, bool check_digit) {
  if (mode == 'U') return EncodeUccCase(data);
  if (data.empty()) return std::unexpected(std::string("no data for Code 128"));
  if (data.size() > 4096) return std::unexpected(std::string("Code 128 data too long"));
  return EncodeNormal(data, check_digit);
}

}  // namespace tw::preview
