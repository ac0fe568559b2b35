// BMP, our own reader: 1, 2, 4 and 8-bit palettes, 16, 24 and 32-bit colour (plain or with
// bit-field masks), bottom-up and top-down rows. Compressed (RLE, embedded JPEG/PNG) files are
// refused.

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "zpl/decode.h"
#include "zpl/decoders.h"
#include "zpl/ink.h"

namespace tw::zpl::decoders {
namespace {

constexpr std::uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

std::uint32_t Le16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t Le32(const unsigned char* p) { return Le16(p) | (Le16(p + 2) << 16); }

// One colour channel described by a bit mask, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m) {
      shift = std::countr_zero(m);
      bits = std::popcount(m);
    }
  }
  bool Valid() const { return mask == 0 || (mask >> shift) == ((bits >= 32 ? 0 : (1u << bits)) - 1); }
  std::uint32_t Read(std::uint32_t pixel) const {
    if (!mask) return 0;
    std::uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return v >> (bits - 8);
    return (v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1);
  }
};

}  // namespace

Result<Bitmap> Bmp(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t size = data.size();
  if (size < 18) return Fail("bmp: unexpected EOF");
  std::uint32_t pixelOffset = Le32(p + 10);
  std::uint32_t headerSize = Le32(p + 14);
  if (headerSize != 12 && headerSize < 40) return Fail("bmp: unsupported header");
  if (size < 14 + static_cast<std::size_t>(headerSize)) return Fail("bmp: unexpected EOF");
  const unsigned char* h = p + 14;

  std::int64_t width, height;
  std::uint32_t bpp, compression = kRgb, paletteCount = 0;
  if (headerSize == 12) {
    width = Le16(h + 4);
    height = static_cast<std::int16_t>(Le16(h + 6));
    bpp = Le16(h + 10);
  } else {
    width = static_cast<std::int32_t>(Le32(h + 4));
    height = static_cast<std::int32_t>(Le32(h + 8));
    bpp = Le16(h + 14);
    compression = Le32(h + 16);
    paletteCount = Le32(h + 32);
  }
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (auto ok = ink::CheckSize(width, height); !ok) return std::unexpected(ok.error());
  if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields) {
    return Fail("bmp: unsupported compression");
  }

  // Colour masks: defaults for plain files, else from the header (or just after a 40-byte one).
  Channel red, green, blue, alpha;
  if (compression == kRgb) {
    if (bpp == 16) red = Channel(0x7C00), green = Channel(0x03E0), blue = Channel(0x001F);
    if (bpp == 24 || bpp == 32) red = Channel(0xFF0000), green = Channel(0xFF00), blue = Channel(0xFF);
  } else {
    if (bpp != 16 && bpp != 32) return Fail("bmp: bit fields need 16 or 32 bits per pixel");
    std::size_t maskCount = compression == kAlphaBitFields ? 4 : 3;
    if (size < 14 + 40 + 4 * maskCount) return Fail("bmp: unexpected EOF");
    const unsigned char* m = h + 40;
    red = Channel(Le32(m)), green = Channel(Le32(m + 4)), blue = Channel(Le32(m + 8));
    if (maskCount == 4 || headerSize >= 56) alpha = Channel(Le32(m + 12));
  }
  // A 32-bit file only has alpha when its header says where the alpha bits are.
  if (compression == kRgb && bpp == 32 && headerSize >= 56 && Le32(h + 52) == 0xFF000000u) alpha = Channel(0xFF000000u);
  if (!red.Valid() || !green.Valid() || !blue.Valid() || !alpha.Valid()) return Fail("bmp: unsupported bit masks");

  ink::IndexInk palette;
  palette.fill(true);  // indexes past the palette read as opaque black
  if (bpp <= 8) {
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) return Fail("bmp: unsupported bits per pixel");
    std::size_t entrySize = headerSize == 12 ? 3 : 4;
    std::size_t count = paletteCount == 0 || paletteCount > (1u << bpp) ? (1u << bpp) : paletteCount;
    std::size_t start = 14 + static_cast<std::size_t>(headerSize);
    if (compression != kRgb) start += 12;
    if (start + count * entrySize > size) return Fail("bmp: unexpected EOF");
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char* e = p + start + i * entrySize;
      palette[i] = ink::NearerBlack8(e[2], e[1], e[0], 255);
    }
  } else if (bpp != 16 && bpp != 24 && bpp != 32) {
    return Fail("bmp: unsupported bits per pixel");
  }

  const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
  if (pixelOffset > size || (size - pixelOffset) / stride < static_cast<std::size_t>(height)) {
    return Fail("bmp: unexpected EOF");
  }

  const int w = static_cast<int>(width), ht = static_cast<int>(height);
  Bitmap bitmap(w, ht);
  std::vector<std::uint8_t> indexes(bpp <= 8 ? static_cast<std::size_t>(w) : 0);
  for (int row = 0; row < ht; ++row) {
    const unsigned char* src = p + pixelOffset + static_cast<std::size_t>(row) * stride;
    std::uint8_t* out = bitmap.Row(topDown ? row : ht - 1 - row);
    if (bpp <= 8) {
      const int perByte = 8 / static_cast<int>(bpp);
      const unsigned mask = (1u << bpp) - 1;
      for (int x = 0; x < w; ++x) {
        int shift = 8 - static_cast<int>(bpp) * (x % perByte + 1);
        indexes[x] = static_cast<std::uint8_t>((src[x / perByte] >> shift) & mask);
      }
      ink::FromIndex(indexes.data(), w, palette, out);
    } else if (bpp == 24 && compression == kRgb) {
      ink::FromRgb8(src, w, 3, out);  // blue, green, red: the rule treats the channels alike
    } else {
      const std::size_t bytes = bpp / 8;
      for (int x = 0; x < w; ++x, src += bytes) {
        std::uint32_t pixel = bytes == 2 ? Le16(src) : Le32(src);
        std::uint32_t a = alpha.mask ? alpha.Read(pixel) : 255;
        if (ink::NearerBlack8(red.Read(pixel), green.Read(pixel), blue.Read(pixel), a)) {
          out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
      }
    }
  }
  return bitmap;
}

}  // namespace tw::zpl::decoders
