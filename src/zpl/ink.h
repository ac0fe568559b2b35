#pragma once
// Turning decoded pixel rows into ink bits (internal to the decoders).

#include <array>
#include <cstdint>
#include <string>

#include "util/error.h"
#include "zpl/bitmap.h"

namespace tw::zpl::ink {

// True when opaque black is at least as near as opaque white to the colour with these 16-bit
// alpha-premultiplied channels. The alpha terms of the two distances are equal and cancel.
constexpr bool NearerBlack(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  auto sq = [](std::uint32_t d) { return (d * d) >> 2; };
  return sq(r) + sq(g) + sq(b) <= sq(65535 - r) + sq(65535 - g) + sq(65535 - b);
}

// The same for an opaque 8-bit colour, in one comparison: the two distances differ by
// 65535 / 4 * (2 * 257 * (r + g + b) - 3 * 65535) give or take the three shifts' rounding, which
// changes sign between sums 382 and 383 and is millions away from zero at both, so the sum
// alone decides (the tests hold this against the full rule for every colour).
constexpr bool OpaqueRgbInk(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r + g + b <= 382; }

// Paper is white: a colour that is not opaque is first laid over white (premultiplied colour
// plus the white that shows through), so transparent areas print nothing and partly transparent
// ones blend. Opaque colours pass unchanged.
constexpr std::uint32_t OverWhite(std::uint32_t premultiplied, std::uint32_t alpha16) {
  return premultiplied + (65535 - alpha16);
}

// The same for 8-bit straight (not premultiplied) channels, widened the usual way (v * 257,
// then scaled by alpha) and laid over white.
constexpr bool NearerBlack8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  if (a == 255) return OpaqueRgbInk(r, g, b);
  const std::uint32_t a16 = a * 257;
  return NearerBlack(OverWhite(r * 257 * a / 255, a16), OverWhite(g * 257 * a / 255, a16),
                     OverWhite(b * 257 * a / 255, a16));
}

// The same for 16-bit straight channels.
constexpr bool NearerBlack16(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return NearerBlack(OverWhite(r * a / 65535, a), OverWhite(g * a / 65535, a), OverWhite(b * a / 65535, a));
}

// The same for 8-bit premultiplied channels, as libtiff hands them out; a channel above its alpha
// (only in damaged files) counts as white rather than wrapping.
constexpr bool NearerBlackPremultiplied8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  auto over = [a](std::uint32_t c) { return (c + 255 - a > 255 ? 255 : c + 255 - a) * 257; };
  return NearerBlack(over(r), over(g), over(b));
}

// Whether an opaque 8-bit colour prints, per colour index: for palettes.
using IndexInk = std::array<bool, 256>;

// Row converters: read `width` pixels and set the ink bits of `out` (which starts blank).
void FromIndex(const std::uint8_t* px, int width, const IndexInk& lut, std::uint8_t* out);
void FromGray8(const std::uint8_t* px, int width, std::uint8_t* out);
void FromRgb8(const std::uint8_t* px, int width, int channels, std::uint8_t* out);  // 3 or 4 (ignored)
void FromRgba8(const std::uint8_t* px, int width, std::uint8_t* out);               // straight alpha
void FromGrayAlpha8(const std::uint8_t* px, int width, std::uint8_t* out);          // straight alpha
void FromRgbaPremultiplied8(const std::uint8_t* px, int width, std::uint8_t* out);
void FromGray16(const std::uint8_t* px, int width, std::uint8_t* out);  // big-endian
void FromRgb16(const std::uint8_t* px, int width, std::uint8_t* out);   // big-endian
void FromRgba16(const std::uint8_t* px, int width, std::uint8_t* out);  // big-endian

// Checks announced sizes against the caps before any pixel is decoded.
Result<void> CheckSize(std::int64_t width, std::int64_t height);

}  // namespace tw::zpl::ink
