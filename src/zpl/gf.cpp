#include "zpl/gf.h"

#include <bit>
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

// The first digit at or after `j` (and before `end`) that differs from `digit`, or `end`. Runs
// are long in labels (white space, bars), so whole words of equal digits are stepped over.
std::size_t RunEnd(const std::uint8_t* row, std::size_t j, std::size_t end, unsigned digit) {
  if ((j & 1) && j < end) {
    if (Nibble(row, j) != digit) return j;
    ++j;
  }
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t pattern = 0x1111111111111111ull * digit;
    for (; j + 16 <= end; j += 16) {
      std::uint64_t word;
      std::memcpy(&word, row + (j >> 1), 8);
      const std::uint64_t diff = word ^ pattern;
      if (diff != 0) {
        // The lowest differing byte comes first in the row; its high nibble is the earlier digit.
        const int byte = std::countr_zero(diff) / 8;
        const bool highDiffers = ((diff >> (8 * byte)) & 0xF0) != 0;
        return j + 2 * static_cast<std::size_t>(byte) + (highDiffers ? 0 : 1);
      }
    }
  }
  while (j < end && Nibble(row, j) == digit) ++j;
  return j;
}

// How many hex digits at the end of the row equal `digit` (0 or 15).
std::size_t TrailingDigits(const std::uint8_t* row, std::size_t bytes, unsigned digit) {
  const std::uint8_t whole = static_cast<std::uint8_t>(digit * 0x11);
  const std::uint64_t pattern = 0x0101010101010101ull * whole;
  std::size_t j = bytes;
  for (; j >= 8; j -= 8) {
    std::uint64_t word;
    std::memcpy(&word, row + j - 8, 8);
    if (word != pattern) break;
  }
  while (j > 0 && row[j - 1] == whole) --j;
  std::size_t count = 2 * (bytes - j);
  if (j > 0 && (row[j - 1] & 0x0F) == digit) ++count;
  return count;
}

// Writes the count letters for a run of `n` (n >= 2) equal digits at `out`; returns the end.
char* WriteRepeatCount(char* out, std::size_t n) {
  for (; n > 400; n -= 400) *out++ = 'z';
  if (n > 19) {
    *out++ = static_cast<char>(n / 20 + 102);
    n %= 20;
  }
  if (n > 0) *out++ = static_cast<char>(n + 70);
  return out;
}

// Run-length codes digits [0, end) of a packed row at `out` (room for `end` characters: no run
// codes longer than itself); returns the end.
char* WriteRuns(char* out, const std::uint8_t* row, std::size_t end) {
  std::size_t i = 0;
  while (i < end) {
    const unsigned digit = Nibble(row, i);
    const std::size_t j = RunEnd(row, i + 1, end, digit);
    if (j - i >= 2) out = WriteRepeatCount(out, j - i);
    *out++ = kHexDigits[digit];
    i = j;
  }
  return out;
}

// The compressed row at `out` (room for 2 * bytes + 1 characters); returns the end.
char* WriteRow(char* out, const std::uint8_t* row, std::size_t bytes) {
  std::size_t digits = bytes * 2;
  char fill = 0;
  std::size_t tail = TrailingDigits(row, bytes, 0);
  if (tail > 0) {
    fill = ',';
  } else if ((tail = TrailingDigits(row, bytes, 15)) > 0) {
    fill = '!';
  }
  out = WriteRuns(out, row, digits - tail);
  if (fill) *out++ = fill;
  return out;
}

}  // namespace

void AppendRepeatCount(std::string& out, std::size_t n) {
  const std::size_t start = out.size();
  out.resize(start + n / 400 + 2);  // the "z"s and at most two more letters
  out.resize(static_cast<std::size_t>(WriteRepeatCount(out.data() + start, n) - out.data()));
}

std::string RepeatCountLetters(std::size_t n) {
  std::string out;
  AppendRepeatCount(out, n);
  return out;
}

void AppendGraphicFieldData(std::string& out, const Bitmap& image) {
  const std::size_t bytes = image.Stride();
  const int height = image.Height();
  if (bytes == 0) {  // every row equals the empty text before it
    out.append(static_cast<std::size_t>(height), ':');
    return;
  }
  // Each row is written into one buffer and appended whole, which costs one length check a row
  // instead of one per character.
  std::string scratch(2 * bytes + 1, '\0');
  const std::uint8_t* repeats = image.RepeatedRows();
  int y = 0;
  while (y < height) {
    // The first row is compared with the empty text, which no row with bytes equals.
    out.append(scratch.data(), WriteRow(scratch.data(), image.Row(y), bytes));
    int same = y + 1;
    if (repeats) {
      while (same < height && repeats[same]) ++same;
    } else {
      while (same < height && std::memcmp(image.Row(same), image.Row(y), bytes) == 0) ++same;
    }
    out.append(static_cast<std::size_t>(same - y - 1), ':');
    y = same;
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
