#include "zpl/ink.h"

#include <fmt/format.h>

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "zpl/decode.h"

namespace tw::zpl::ink {
namespace {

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

#if defined(__SSE2__) || defined(_M_X64)
// The SIMD masks hold the leftmost pixel in the lowest bit; ink bytes want it in the highest.
constexpr std::array<std::uint8_t, 256> MakeReversed() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    t[v] = static_cast<std::uint8_t>(r);
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kReversed = MakeReversed();
#endif

}  // namespace

void FromIndex(const std::uint8_t* px, int width, const IndexInk& lut, std::uint8_t* out) {
  PackRow(width, out, [&](int x) { return lut[px[x]]; });
}

void FromGray8(const std::uint8_t* px, int width, std::uint8_t* out) {
  int x = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Greys 0..127 print: exactly the bytes whose top bit is clear.
  for (; x + 16 <= width; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + x));
    const unsigned ink = ~static_cast<unsigned>(_mm_movemask_epi8(v));
    out[x >> 3] |= kReversed[ink & 0xFF];
    out[(x >> 3) + 1] |= kReversed[(ink >> 8) & 0xFF];
  }
#endif
  PackRow(width - x, out + (x >> 3), [&](int i) { return px[x + i] <= 127; });
}

void FromRgb8(const std::uint8_t* px, int width, int channels, std::uint8_t* out) {
  PackRow(width, out, [&](int x) {
    const std::uint8_t* p = px + static_cast<std::ptrdiff_t>(x) * channels;
    return OpaqueRgbInk(p[0], p[1], p[2]);
  });
}

void FromRgba8(const std::uint8_t* px, int width, std::uint8_t* out) {
  auto one = [&](int x) {
    const std::uint8_t* p = px + static_cast<std::ptrdiff_t>(x) * 4;
    return p[3] == 255 ? OpaqueRgbInk(p[0], p[1], p[2]) : NearerBlack8(p[0], p[1], p[2], p[3]);
  };
  int x = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Eight pixels a step, four to a register: red + green + blue in each 32-bit lane, compared
  // with the ink limit; a step with any pixel not opaque takes the full rule instead.
  const __m128i low16 = _mm_set1_epi32(0x0000FFFF), bytes02 = _mm_set1_epi32(0x00FF00FF),
                alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u)), limit = _mm_set1_epi32(383);
  for (; x + 8 <= width; x += 8) {
    unsigned ink = 0, opaque = 0;
    for (int half = 0; half < 2; ++half) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + static_cast<std::ptrdiff_t>(x + 4 * half) * 4));
      const __m128i rb = _mm_and_si128(v, bytes02);
      const __m128i g = _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0xFF));
      const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(rb, low16), _mm_srli_epi32(rb, 16)), g);
      ink |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(sum, limit)))) << (4 * half);
      opaque |=
          static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha))))
          << (4 * half);
    }
    if (opaque == 0xFF) {
      out[x >> 3] |= kReversed[ink];
    } else {
      unsigned byte = 0;
      for (int b = 0; b < 8; ++b) byte = (byte << 1) | (one(x + b) ? 1u : 0u);
      out[x >> 3] |= static_cast<std::uint8_t>(byte);
    }
  }
#endif
  PackRow(width - x, out + (x >> 3), [&](int i) { return one(x + i); });
}

void FromGrayAlpha8(const std::uint8_t* px, int width, std::uint8_t* out) {
  PackRow(width, out, [&](int x) {
    const std::uint8_t* p = px + static_cast<std::ptrdiff_t>(x) * 2;
    return p[1] == 255 ? p[0] <= 127 : NearerBlack8(p[0], p[0], p[0], p[1]);
  });
}

void FromRgbaPremultiplied8(const std::uint8_t* px, int width, std::uint8_t* out) {
  PackRow(width, out, [&](int x) {
    const std::uint8_t* p = px + static_cast<std::ptrdiff_t>(x) * 4;
    if (p[3] == 255) return OpaqueRgbInk(p[0], p[1], p[2]);
    // Damaged files may carry a channel above its alpha; clamp rather than wrap.
    auto over = [&](std::uint8_t c) { return std::min<std::uint32_t>(c + 255u - p[3], 255u); };
    return OpaqueRgbInk(over(p[0]), over(p[1]), over(p[2]));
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
