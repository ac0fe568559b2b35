#include "util/base64.h"

#include <array>

namespace tw::util {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<unsigned char, 256> DecodeMap(std::string_view alphabet) {
  std::array<unsigned char, 256> map{};
  for (auto& v : map) v = 0xff;
  for (size_t i = 0; i < alphabet.size(); ++i) map[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  return map;
}

constexpr auto kStdMap = DecodeMap(kStd);
constexpr auto kURLMap = DecodeMap(kURL);

std::string Encode(std::string_view in, std::string_view alphabet) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::unexpected<Error> Corrupt(size_t offset) {
  return Fail("illegal base64 data at input byte " + std::to_string(offset));
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Decodes quantum by quantum; the offsets reported match those of Go's decoder, which callers
// and their logs have come to rely on. Labels arrive as long unbroken runs of data characters, so
// whole quanta of those take a short path; anything else (padding, line ends, a stray byte) goes
// through the careful one.
Result<std::string> Decode(std::string_view src, const std::array<unsigned char, 256>& map) {
  // Every quantum that yields bytes consumes at least four characters.
  std::string out(src.size() / 4 * 3, '\0');
  char* dst = out.data();
  auto done = [&]() -> Result<std::string> {
    out.resize(static_cast<size_t>(dst - out.data()));
    return std::move(out);
  };
  auto put = [&](unsigned v, int len) {
    *dst++ = static_cast<char>(v >> 16 & 0xff);
    if (len >= 3) *dst++ = static_cast<char>(v >> 8 & 0xff);
    if (len == 4) *dst++ = static_cast<char>(v & 0xff);
  };
  auto at = [&](size_t k) { return map[static_cast<unsigned char>(src[k])]; };
  size_t si = 0;
  while (true) {
    while (si + 4 <= src.size()) {
      unsigned a = at(si), b = at(si + 1), c = at(si + 2), d = at(si + 3);
      if ((a | b | c | d) & 0x80) break;  // 0xff marks a byte outside the alphabet
      put(a << 18 | b << 12 | c << 6 | d, 4);
      si += 4;
    }
    unsigned char quad[4] = {0, 0, 0, 0};
    int len = 4;
    bool trailing = false;
    size_t trailingAt = 0;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return done();
        return Corrupt(si - j);
      }
      char in = src[si++];
      unsigned char v = map[static_cast<unsigned char>(in)];
      if (v != 0xff) {
        quad[j] = v;
        continue;
      }
      if (IsLineEnd(in)) {
        --j;
        continue;
      }
      if (in != '=') return Corrupt(si - 1);
      // Padding: only after two or three data characters.
      if (j == 0 || j == 1) return Corrupt(si - 1);
      if (j == 2) {
        while (si < src.size() && IsLineEnd(src[si])) ++si;
        if (si == src.size()) return Corrupt(src.size());
        if (src[si] != '=') return Corrupt(si - 1);
        ++si;
      }
      while (si < src.size() && IsLineEnd(src[si])) ++si;
      if (si < src.size()) {
        trailing = true;
        trailingAt = si;
      }
      len = j;
      break;
    }
    put(quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3], len);
    if (trailing) return Corrupt(trailingAt);
    if (len < 4) return done();
  }
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) { return Encode(bytes, kStd); }
std::string EncodeBase64URL(std::string_view bytes) { return Encode(bytes, kURL); }
Result<std::string> DecodeBase64(std::string_view text) { return Decode(text, kStdMap); }
Result<std::string> DecodeBase64URL(std::string_view text) { return Decode(text, kURLMap); }

}  // namespace tw::util
