#include "zpl/ink.h"

#include <fmt/format.h>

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

}  // namespace

void FromIndex(const std::uint8_t* px, int width, const IndexInk& lut, std::uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    if (lut[px[x]]) Put(out, x);
  }
}

void FromGray8(const std::uint8_t* px, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    if (kShare[px[x]] <= 0) Put(out, x);
  }
}

void FromRgb8(const std::uint8_t* px, int width, int channels, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, px += channels) {
    if (kShare[px[0]] + kShare[px[1]] + kShare[px[2]] <= 0) Put(out, x);
  }
}

void FromRgba8(const std::uint8_t* px, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, px += 4) {
    bool black =
        px[3] == 255 ? kShare[px[0]] + kShare[px[1]] + kShare[px[2]] <= 0 : NearerBlack8(px[0], px[1], px[2], px[3]);
    if (black) Put(out, x);
  }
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
