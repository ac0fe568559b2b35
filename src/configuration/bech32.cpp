#include "configuration/bech32.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace tw::configuration {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::uint32_t Polymod(const std::vector<std::uint8_t>& values) {
  static constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (std::uint8_t v : values) {
    std::uint32_t top = chk >> 25;
    chk = (chk & 0x1ffffff) << 5 ^ v;
    for (int i = 0; i < 5; ++i)
      if (top >> i & 1) chk ^= kGen[i];
  }
  return chk;
}

// The checksum covers the lower-case human-readable part expanded to 5-bit groups.
std::vector<std::uint8_t> ExpandHrp(std::string_view hrp) {
  std::vector<std::uint8_t> out;
  out.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) & 31);
  return out;
}

// Regroups bits; without padding, leftover bits must be fewer than one source group and zero.
Result<std::vector<std::uint8_t>> ConvertBits(const std::vector<std::uint8_t>& in, int from, int to, bool pad) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  const std::uint32_t mask = (1u << to) - 1;
  for (std::uint8_t v : in) {
    if (v >> from) return Fail("invalid data range");
    acc = acc << from | v;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<std::uint8_t>(acc >> bits & mask));
    }
  }
  if (pad) {
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (to - bits) & mask));
  } else if (bits >= from) {
    return Fail("illegal zero padding");
  } else if (acc << (to - bits) & mask) {
    return Fail("non-zero padding");
  }
  return out;
}

}  // namespace

Result<std::string> EncodeBech32(std::string_view hrp, std::string_view data) {
  if (hrp.empty()) return Fail("empty human-readable part");
  const std::string lower = ToLower(hrp);
  bool upper = lower != hrp;
  if (upper) {
    for (char c : hrp)
      if (Upper(c) != c) return Fail("mixed case human-readable part");
  }
  for (char c : hrp)
    if (c < 33 || c > 126) return Fail("invalid character in human-readable part");

  std::vector<std::uint8_t> bytes(data.begin(), data.end());
  auto groups = ConvertBits(bytes, 8, 5, true);
  if (!groups) return std::unexpected(groups.error());
  std::vector<std::uint8_t> values = ExpandHrp(lower);
  values.insert(values.end(), groups->begin(), groups->end());
  values.insert(values.end(), 6, 0);
  const std::uint32_t mod = Polymod(values) ^ 1;

  std::string out = lower + '1';
  for (std::uint8_t g : *groups) out += kCharset[g];
  for (int i = 0; i < 6; ++i) out += kCharset[mod >> (5 * (5 - i)) & 31];
  if (upper)
    for (char& c : out) c = Upper(c);
  return out;
}

Result<Bech32> DecodeBech32(std::string_view text) {
  const std::string lower = ToLower(text);
  bool hasLower = false, hasUpper = false;
  for (char c : text) {
    hasLower |= c >= 'a' && c <= 'z';
    hasUpper |= c >= 'A' && c <= 'Z';
  }
  if (hasLower && hasUpper) return Fail("mixed case");
  const size_t pos = text.rfind('1');
  if (pos == std::string_view::npos || pos < 1 || pos + 7 > text.size())
    return Fail(fmt::format("separator '1' at invalid position: pos={}, len={}",
                            pos == std::string_view::npos ? -1 : static_cast<long>(pos), text.size()));
  std::string_view hrp = text.substr(0, pos);
  for (size_t i = 0; i < hrp.size(); ++i) {
    auto c = static_cast<unsigned char>(hrp[i]);
    if (c < 33 || c > 126) return Fail(fmt::format("invalid character in human-readable part at {}", i));
  }
  std::vector<std::uint8_t> values;
  values.reserve(text.size() - pos - 1);
  for (size_t i = pos + 1; i < lower.size(); ++i) {
    size_t d = kCharset.find(lower[i]);
    if (d == std::string_view::npos) return Fail(fmt::format("invalid character in data part at {}", i));
    values.push_back(static_cast<std::uint8_t>(d));
  }
  std::vector<std::uint8_t> check = ExpandHrp(std::string_view(lower).substr(0, pos));
  check.insert(check.end(), values.begin(), values.end());
  if (Polymod(check) != 1) return Fail("invalid checksum");
  values.resize(values.size() - 6);
  auto bytes = ConvertBits(values, 5, 8, false);
  if (!bytes) return std::unexpected(bytes.error());
  return Bech32{std::string(hrp), std::string(bytes->begin(), bytes->end())};
}

}  // namespace tw::configuration
