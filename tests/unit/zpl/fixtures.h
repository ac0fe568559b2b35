#pragma once
// Pictures made at test time with the reference encoders, so tests carry no binary files.

#include <cstdint>
#include <string>
#include <vector>

#include "zpl/bitmap.h"

namespace tw::zpl::test {

// A bitmap from rows of "1" (ink) and "0".
Bitmap BitmapFromDots(const std::vector<std::string>& rows);

// 8-bit straight-alpha RGBA pixels.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> px;
  Rgba(int w, int h, std::uint8_t r = 255, std::uint8_t g = 255, std::uint8_t b = 255, std::uint8_t a = 255);
  void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
  void FillRect(int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
  // Where the palette rule puts ink, computed naively from the rule itself.
  Bitmap ExpectedInk() const;
};

// A synthetic 4 x 6 shipping label at 200 dpi: frame, text-like bars, a barcode, a grey logo.
Rgba ShippingLabel(int width = 800, int height = 1200);

enum class PngKind { Gray1, Gray8, Gray16, Rgb8, Rgba8, Rgba16, Palette4, GrayAlpha8 };
std::string EncodePng(const Rgba& image, PngKind kind, bool interlaced = false);
// A PNG whose header announces width x height with almost no data behind it.
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height);
std::string EncodeJpeg(const Rgba& image, bool gray, int quality = 95, bool progressive = false);
std::string EncodeGif(const Rgba& image, bool interlaced = false, int transparentIndex = -1);
// bitsPerPixel 1, 4, 8 (palette of the image's distinct colours), 24 or 32.
std::string EncodeBmp(const Rgba& image, int bitsPerPixel, bool topDown = false);
std::string EncodeTiff(const Rgba& image);

}  // namespace tw::zpl::test
