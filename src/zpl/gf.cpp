#include "zpl/gf.h"

#include <cstdint>
#include <cstring>

namespace tw::zpl {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// One hexadecimal digit of a packed row: digit i is the high nibble of byte i/2 when i is even.
inline unsigned Nibble(const std::uint8_t* row, std::size_t i) {
  std::uint8_t b = row[i >> 1];
  return (i & 1) ? (b & 0x0F) : (b >> 4);
}

// How many hex digits at the end of the row equal `digit` (0 or 15).
std::size_t TrailingDigits(const std::uint8_t* row, std::size_t bytes, unsigned digit) {
  const std::uint8_t whole = static_cast<std::uint8_t>(digit * 0x11);
  std::size_t count = 0;
  std::size_t j = bytes;
  while (j > 0 && row[j - 1] == whole) {
    count += 2;
    --j;
  }
  if (j > 0 && (row[j - 1] & 0x0F) == digit) ++count;
  return count;
}

// Run-length codes digits [0, end) of a packed row.
void AppendRuns(std::string& out, const std::uint8_t* row, std::size_t end) {
  std::size_t i = 0;
  while (i < end) {
    unsigned digit = Nibble(row, i);
    const std::uint8_t whole = static_cast<std::uint8_t>(digit * 0x11);
    std::size_t j = i + 1;
    while (j < end) {
      // Long runs are mostly whole equal bytes: step over them a byte at a time.
      if (!(j & 1) && j + 2 <= end && row[j >> 1] == whole) {
        j += 2;
      } else if (Nibble(row, j) == digit) {
        ++j;
      } else {
        break;
      }
    }
    if (j - i >= 2) AppendRepeatCount(out, j - i);
    out += kHexDigits[digit];
    i = j;
  }
}

void AppendRow(std::string& out, const std::uint8_t* row, std::size_t bytes) {
  std::size_t digits = bytes * 2;
  char fill = 0;
  std::size_t tail = TrailingDigits(row, bytes, 0);
  if (tail > 0) {
    fill = ',';
  } else if ((tail = TrailingDigits(row, bytes, 15)) > 0) {
    fill = '!';
  }
  AppendRuns(out, row, digits - tail);
  if (fill) out += fill;
}

}  // namespace

void AppendRepeatCount(std::string& out, std::size_t n) {
  if (n > 400) {
    out.append(n / 400, 'z');
    n %= 400;
  }
  if (n > 19) {
    out += static_cast<char>(n / 20 + 102);
    n %= 20;
  }
  if (n > 0) out += static_cast<char>(n + 70);
}

std::string RepeatCountLetters(std::size_t n) {
  std::string out;
  AppendRepeatCount(out, n);
  return out;
}

void AppendGraphicFieldData(std::string& out, const Bitmap& image) {
  const std::size_t bytes = image.Stride();
  for (int y = 0; y < image.Height(); ++y) {
    const std::uint8_t* row = image.Row(y);
    // The first row is compared with the empty text, which only an empty row equals.
    bool same = y == 0 ? bytes == 0 : (bytes == 0 || std::memcmp(row, image.Row(y - 1), bytes) == 0);
    if (same) {
      out += ':';
    } else {
      AppendRow(out, row, bytes);
    }
  }
}

std::vector<std::string> stringSplit(std::string_view s, std::size_t l) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < s.size(); i += l) pieces.emplace_back(s.substr(i, l));
  return pieces;
}

std::string rightPad2Len(std::string_view s, std::string_view padStr, int overallLen) {
  std::string out(s);
  int copies = (overallLen - static_cast<int>(padStr.size())) / static_cast<int>(padStr.size()) + 1;
  for (int i = 0; i < copies; ++i) out += padStr;
  if (overallLen >= 0 && out.size() > static_cast<std::size_t>(overallLen)) out.resize(overallLen);
  return out;
}

std::string hexadecimalRow(std::string_view dots) {
  std::vector<std::string> pieces = stringSplit(dots, 8);
  if (!pieces.empty()) pieces.back() = rightPad2Len(pieces.back(), "0", 8);
  std::string hex;
  for (const std::string& piece : pieces) {
    unsigned value = 0;
    for (char c : piece) value = value * 2 + (c == '1' ? 1 : 0);
    hex += kHexDigits[(value >> 4) & 0x0F];
    hex += kHexDigits[value & 0x0F];
  }
  return hex;
}

std::string compress(std::string_view row, std::string_view lastRow) {
  if (row == lastRow) return ":";
  return compressRepeatingCharacters(compressTrailingZerosOrOnes(row));
}

std::string compressTrailingZerosOrOnes(std::string_view s) {
  std::string out(s);
  std::size_t keep = out.find_last_not_of('0');
  keep = keep == std::string::npos ? 0 : keep + 1;
  if (keep < out.size()) {
    out.resize(keep);
    out += ',';
    return out;
  }
  keep = out.find_last_not_of('F');
  keep = keep == std::string::npos ? 0 : keep + 1;
  if (keep < out.size()) {
    out.resize(keep);
    out += '!';
  }
  return out;
}

std::string compressRepeatingCharacters(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i + 1;
    while (j < s.size() && s[j] == s[i]) ++j;
    if (j - i >= 2) AppendRepeatCount(out, j - i);
    out += s[i];
    i = j;
  }
  return out;
}

}  // namespace tw::zpl
