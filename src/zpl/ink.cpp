#include "zpl/ink.h"

#include <fmt/format.h>

#include <algorithm>

#include "zpl/decode.h"

namespace tw::zpl::ink {
namespace {

// Black minus white distance share of one opaque 8-bit channel; a colour prints when the three
// shares sum to zero or less.
// The sum of three shares needs more than 32 bits.
constexpr std::array<std::int64_t, 256> MakeShares() {
  std::array<std::int64_t, 256> t{};
  for (std::uint32_t v = 0; v < 256; ++v) {
    std::uint32_t dark = v * 257, light = 65535 - dark;
    t[v] = static_cast<std::int64_t>((dark * dark) >> 2) - static_cast<std::int64_t>((light * light) >> 2);
  }
  return t;
}
constexpr std::array<std::int64_t, 256> kShare = MakeShares();

inline void Put(std::uint8_t* out, int x) { out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7)); }
inline std::uint32_t Be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// Sets the ink bits of `width` pixels, eight to a byte: one store per byte instead of one
// read-modify-write per pixel, which is most of the conversion's cost on 8-bit rows.
// `ink(x)` says whether pixel x prints.
template <class Ink>
inline void PackRow(int width, std::uint8_t* out, Ink ink) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    unsigned byte = 0;
    for (int b = 0; b < 8; ++b) byte = (byte << 1) | (ink(x + b) ? 1u : 0u);
    out[x >> 3] |= static_cast<std::uint8_t>(byte);
  }
  if (x < width) {
    unsigned byte = 0;
    const int n = width - x;
    for (int b = 0; b < n; ++b) byte = (byte << 1) | (ink(x + b) ? 1u : 0u);
    out[x >> 3] |= static_cast<std::uint8_t>(byte << (8 - n));
  }
}

}  // namespace

void FromIndex(const std::uint8_t* px, int width, const IndexInk& lut, std::uint8_t* out) {
  PackRow(width, out, [&](int x) { return lut[px[x]]; });
}

void FromGray8(const std::uint8_t* px, int width, std::uint8_t* out) {
  PackRow(width, out, [&](int x) { return kShare[px[x]] <= 0; });
}

void FromRgb8(const std::uint8_t* px, int width, int channels, std::uint8_t* out) {
  PackRow(width, out, [&](int x) {
    const std::uint8_t* p = px + static_cast<std::ptrdiff_t>(x) * channels;
    return kShare[p[0]] + kShare[p[1]] + kShare[p[2]] <= 0;
  });
}

void FromRgba8(const std::uint8_t* px, int width, std::uint8_t* out) {
  PackRow(width, out, [&](int x) {
    const std::uint8_t* p = px + static_cast<std::ptrdiff_t>(x) * 4;
    return p[3] == 255 ? kShare[p[0]] + kShare[p[1]] + kShare[p[2]] <= 0 : NearerBlack8(p[0], p[1], p[2], p[3]);
  });
}

void FromGrayAlpha8(const std::uint8_t* px, int width, std::uint8_t* out) {
  PackRow(width, out, [&](int x) {
    const std::uint8_t* p = px + static_cast<std::ptrdiff_t>(x) * 2;
    return p[1] == 255 ? kShare[p[0]] <= 0 : NearerBlack8(p[0], p[0], p[0], p[1]);
  });
}

void FromRgbaPremultiplied8(const std::uint8_t* px, int width, std::uint8_t* out) {
  PackRow(width, out, [&](int x) {
    const std::uint8_t* p = px + static_cast<std::ptrdiff_t>(x) * 4;
    if (p[3] == 255) return kShare[p[0]] + kShare[p[1]] + kShare[p[2]] <= 0;
    // Damaged files may carry a channel above its alpha; clamp rather than wrap.
    auto over = [&](std::uint8_t c) { return std::min<std::uint32_t>(c + 255u - p[3], 255u); };
    return kShare[over(p[0])] + kShare[over(p[1])] + kShare[over(p[2])] <= 0;
  });
}

void FromGray16(const std::uint8_t* px, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, px += 2) {
    std::uint32_t v = Be16(px);
    if (NearerBlack(v, v, v)) Put(out, x);
  }
}

void FromRgb16(const std::uint8_t* px, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, px += 6) {
    if (NearerBlack(Be16(px), Be16(px + 2), Be16(px + 4))) Put(out, x);
  }
}

void FromRgba16(const std::uint8_t* px, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, px += 8) {
    if (NearerBlack16(Be16(px), Be16(px + 2), Be16(px + 4), Be16(px + 6))) Put(out, x);
  }
}

Result<void> CheckSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return Fail(fmt::format("image has no pixels ({} x {})", width, height));
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return Fail(fmt::format("image of {} x {} pixels is over the limit of {} pixels", width, height, kMaxImagePixels));
  }
  return {};
}

}  // namespace tw::zpl::ink
