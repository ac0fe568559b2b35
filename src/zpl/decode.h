#pragma once
// Decoding of pictures (PNG, JPEG, GIF first frame, BMP, TIFF) straight into a 1-bit ink bitmap.
//
// Each pixel becomes whichever of opaque black and opaque white is nearer: the distance is the
// sum over red, green, blue and alpha (16 bits, alpha-premultiplied) of the squared difference
// shifted right by 2, a tie going to black. So greys 0..127 print, 128..255 don't, and fully
// transparent pixels print.

#include <cstdint>
#include <string_view>

#include "util/error.h"
#include "zpl/bitmap.h"

namespace tw::zpl {

// Pictures announcing more than this many pixels are refused from their header, before any pixel
// is decoded: 64 megapixels is a 4 x 6 inch label at 1200 dpi with room to spare, keeps the
// bitmap at 8 MiB and the work per label bounded.
inline constexpr std::int64_t kMaxImagePixels = 64LL * 1024 * 1024;
// Neither side may exceed this, which bounds every row buffer (8 bytes a pixel at most).
inline constexpr int kMaxImageSide = 65535;
// What a decoder may allocate for itself (coefficient buffers of progressive JPEG, strips of
// TIFF, ancillary PNG chunks).
inline constexpr std::int64_t kMaxDecoderMemory = 64LL * 1024 * 1024;
// The fast PNG and GIF decoders hold a whole picture's samples at once (inflated PNG rows, GIF
// palette indexes); pictures needing more go through the libraries a few rows at a time, so
// that many uploads decoding at once stay within a bounded amount of memory. A 4 x 6 inch
// label at 300 dpi in RGBA is 8.3 MiB.
inline constexpr std::int64_t kMaxWholePictureBytes = 16LL * 1024 * 1024;

// Decodes `data`, recognising the format from its first bytes. Fails on an unknown format, a
// damaged or truncated picture, or one over the limits above.
Result<Bitmap> DecodeImage(std::string_view data);

}  // namespace tw::zpl
