// PNG without libpng for the common forms: the joined image data is inflated in one call into a
// buffer of the exact size the header gives, then each row is unfiltered in place and turned
// straight into ink. Whatever is not plainly well formed (a checksum that does not match, chunks
// out of order, interlacing, 16-bit samples, a stream that is short or long) is left to libpng,
// which decides; so this path only ever answers with what libpng would have given.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#ifdef TW_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "zpl/decode.h"
#include "zpl/decoders.h"
#include "zpl/ink.h"

namespace tw::zpl::decoders {
namespace {

constexpr std::uint32_t kMaxChunk = 8 * 1024 * 1024;  // as the library path allows for one chunk
// Deflate cannot expand one byte into more than 1032; a picture claiming more is not inflated.
constexpr std::uint64_t kMaxInflateRatio = 1032;

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t Crc32(const unsigned char* p, std::size_t n) {
#ifdef TW_HAVE_LIBDEFLATE
  return libdeflate_crc32(0, p, n);
#else
  return static_cast<std::uint32_t>(crc32_z(0, p, n));
#endif
}

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

enum class Kind { Gray1, GrayIndexed, Gray8, GrayAlpha8, Rgb8, Rgba8, Palette };

struct Header {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colorType = 0;
  int channels = 0;
  std::size_t rowBytes = 0;  // without the filter byte
  int pixelBytes = 0;        // what filters step back by: at least 1
};

// Everything but the pixels, as read from the chunks before the image data.
struct Picture {
  Header h;
  std::vector<std::uint8_t> idat;
  std::array<std::uint8_t, 768> palette{};
  int paletteCount = -1;  // -1: no PLTE
  std::array<std::uint8_t, 256> alphas{};
  int alphaCount = -1;        // -1: no tRNS
  std::uint32_t key[3] = {};  // transparent grey or colour
};

bool ReadHeader(const unsigned char* d, Header& h) {
  h.width = Be32(d);
  h.height = Be32(d + 4);
  h.depth = d[8];
  h.colorType = d[9];
  if (d[10] != 0 || d[11] != 0 || d[12] != 0) return false;  // compression, filter, interlace
  if (!ink::CheckSize(h.width, h.height)) return false;
  switch (h.colorType) {
    case 0:
      h.channels = 1;
      if (h.depth != 1 && h.depth != 2 && h.depth != 4 && h.depth != 8) return false;
      break;
    case 3:
      h.channels = 1;
      if (h.depth != 1 && h.depth != 2 && h.depth != 4 && h.depth != 8) return false;
      break;
    case 2:
      h.channels = 3;
      if (h.depth != 8) return false;
      break;
    case 4:
      h.channels = 2;
      if (h.depth != 8) return false;
      break;
    case 6:
      h.channels = 4;
      if (h.depth != 8) return false;
      break;
    default:
      return false;
  }
  h.rowBytes = (static_cast<std::size_t>(h.width) * h.channels * h.depth + 7) / 8;
  h.pixelBytes = std::max(1, h.channels * h.depth / 8);
  return true;
}

// Walks the chunks up to the end of the image data; false for anything the library should see.
bool ReadChunks(std::string_view data, Picture& p) {
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t size = data.size();
  if (!data.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return false;
  std::size_t at = 8;
  bool first = true, inData = false;
  std::size_t dataBytes = 0;
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  for (;;) {
    if (size - at < 12) break;  // a truncated file is the library's to judge
    const std::uint32_t length = Be32(d + at);
    const unsigned char* type = d + at + 4;
    if (length > kMaxChunk || size - at - 12 < length) return false;
    if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3])) return false;
    const unsigned char* body = type + 4;
    const bool isData = std::memcmp(type, "IDAT", 4) == 0;
    if (inData && !isData) break;  // rows end with the data; what follows is not read for them
    if (Crc32(type, length + 4) != Be32(body + length)) return false;
    if (first) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13 || !ReadHeader(body, p.h)) return false;
      first = false;
    } else if (isData) {
      inData = true;
      pieces.emplace_back(static_cast<std::size_t>(body - d), length);
      dataBytes += length;
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      if (p.paletteCount >= 0 || p.alphaCount >= 0 || length == 0 || length % 3 != 0 || length > 768) return false;
      p.paletteCount = static_cast<int>(length / 3);
      if (p.h.colorType == 3) p.paletteCount = std::min(p.paletteCount, 1 << p.h.depth);
      std::memcpy(p.palette.data(), body, static_cast<std::size_t>(p.paletteCount) * 3);
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      if (p.alphaCount >= 0) return false;
      switch (p.h.colorType) {
        case 3:
          if (p.paletteCount < 0 || length == 0 || length > static_cast<std::uint32_t>(p.paletteCount)) return false;
          std::memcpy(p.alphas.data(), body, length);
          break;
        case 0:
          if (length != 2 || p.h.depth != 8 || body[0] != 0) return false;
          p.key[0] = body[1];
          break;
        case 2:
          if (length != 6 || body[0] != 0 || body[2] != 0 || body[4] != 0) return false;
          p.key[0] = body[1], p.key[1] = body[3], p.key[2] = body[5];
          break;
        default:
          return false;  // the picture has its own alpha
      }
      p.alphaCount = static_cast<int>(length);
    } else if (std::memcmp(type, "IEND", 4) == 0 || std::memcmp(type, "IHDR", 4) == 0 || !(type[0] & 0x20)) {
      return false;  // ended early, a second header, or a critical chunk we do not know
    }
    // Other ancillary chunks (text, colour profile, resolution, ...) change nothing that prints.
    at += 12 + length;
  }
  if (!inData) return false;
  if (p.h.colorType == 3 && p.paletteCount < 0) return false;
  if (dataBytes == 0) return false;  // nothing to inflate: the library says what is wrong
  p.idat.resize(dataBytes);
  std::size_t filled = 0;
  for (auto [offset, n] : pieces) {
    if (n == 0) continue;
    std::memcpy(p.idat.data() + filled, d + offset, n);
    filled += n;
  }
  return true;
}

// Inflates a whole zlib stream that must give exactly `size` bytes.
bool Inflate(const std::vector<std::uint8_t>& in, std::uint8_t* out, std::size_t size) {
#ifdef TW_HAVE_LIBDEFLATE
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
  if (!d) return false;
  return libdeflate_zlib_decompress(d.get(), in.data(), in.size(), out, size, nullptr) == LIBDEFLATE_SUCCESS;
#else
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  int ret = inflate(&z, Z_FINISH);
  bool whole = ret == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return whole;
#endif
}

// Undoes one row's filter in place; `prev` is the row above, already unfiltered, or null.
bool Unfilter(int filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int bpp) {
  const std::size_t b = static_cast<std::size_t>(bpp);
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (std::size_t i = b; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - b]);
      return true;
    case 2:
      if (prev) {
        // Most rows of a label use this filter: eight byte-wise sums per step, no carries
        // between bytes (the top bits are summed apart).
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
          std::uint64_t x, y;
          std::memcpy(&x, row + i, 8);
          std::memcpy(&y, prev + i, 8);
          const std::uint64_t low = 0x7F7F7F7F7F7F7F7Full;
          const std::uint64_t sum = ((x & low) + (y & low)) ^ ((x ^ y) & ~low);
          std::memcpy(row + i, &sum, 8);
        }
        for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      }
      return true;
    case 3:
      if (prev) {
        for (std::size_t i = 0; i < b && i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
        for (std::size_t i = b; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - b] + prev[i]) >> 1));
      } else {
        for (std::size_t i = b; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (row[i - b] >> 1));
      }
      return true;
    case 4:
      if (!prev) {  // with no row above, Paeth picks the left neighbour
        for (std::size_t i = b; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - b]);
        return true;
      }
      for (std::size_t i = 0; i < b && i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      for (std::size_t i = b; i < n; ++i) {
        const int a = row[i - b], up = prev[i], c = prev[i - b];
        const int pa = std::abs(up - c), pb = std::abs(a - c), pc = std::abs(a + up - 2 * c);
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? up : c);
        row[i] = static_cast<std::uint8_t>(row[i] + pred);
      }
      return true;
    default:
      return false;
  }
}

// Turns a row of 1-bit grey into ink (grey level 0 prints, so ink is the inverse of the stored
// bits) and says whether the result equals `above`. Labels are mostly repeated rows, and noting
// that here, while both rows are at hand, spares the encoder reading each row again.
bool Gray1Row(const std::uint8_t* px, std::uint8_t* out, const std::uint8_t* above, std::size_t n,
              std::uint8_t lastMask) {
#if defined(__SSE2__) || defined(_M_X64)
  if (n >= 16) {
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i changed = _mm_setzero_si128();
    auto step = [&](std::size_t i, __m128i mask) {
      const __m128i v = _mm_and_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i)), ones), mask);
      changed = _mm_or_si128(changed, _mm_xor_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    };
    for (std::size_t i = 0; i + 16 < n; i += 16) step(i, ones);
    // The last sixteen bytes, overlapping the step before unless the row is a multiple of sixteen
    // (rewriting bytes with the values they have); the final byte keeps only the picture's bits.
    const auto m = static_cast<char>(lastMask);
    step(n - 16, _mm_set_epi8(m, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(changed, _mm_setzero_si128())) == 0xFFFF;
  }
#endif
  std::uint8_t changed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(~px[i] & (i + 1 == n ? lastMask : 0xFF));
    changed |= static_cast<std::uint8_t>(v ^ above[i]);
    out[i] = v;
  }
  return changed == 0;
}

// Expands 1-, 2- or 4-bit samples to one byte each.
void Unpack(const std::uint8_t* in, int width, int depth, std::uint8_t* out) {
  const int perByte = 8 / depth;
  const unsigned mask = (1u << depth) - 1;
  for (int x = 0; x < width; ++x) {
    const int shift = 8 - depth * (x % perByte + 1);
    out[x] = static_cast<std::uint8_t>((in[x / perByte] >> shift) & mask);
  }
}

}  // namespace

std::optional<Bitmap> PngFast(std::string_view data) {
  Picture p;
  if (!ReadChunks(data, p)) return std::nullopt;
  const Header& h = p.h;
  const std::size_t stride = h.rowBytes + 1;
  const std::uint64_t rawSize = static_cast<std::uint64_t>(stride) * h.height;
  // Larger pictures go row by row through the library, which keeps memory to a few rows.
  if (rawSize > static_cast<std::uint64_t>(kMaxWholePictureBytes)) return std::nullopt;
  if (rawSize > (p.idat.size() + 64) * kMaxInflateRatio) return std::nullopt;
  auto raw = std::make_unique_for_overwrite<std::uint8_t[]>(rawSize);
  if (!Inflate(p.idat, raw.get(), rawSize)) return std::nullopt;

  Kind kind;
  ink::IndexInk lut{};
  switch (h.colorType) {
    case 0:
      if (h.depth == 8) {
        kind = p.alphaCount < 0 ? Kind::Gray8 : Kind::GrayIndexed;
        for (int v = 0; v < 256; ++v) lut[v] = v <= 127;
        if (p.alphaCount >= 0) lut[p.key[0]] = false;  // the transparent grey is paper
      } else if (h.depth == 1) {
        kind = Kind::Gray1;
      } else {
        kind = Kind::GrayIndexed;
        const int levels = 1 << h.depth, scale = 255 / (levels - 1);
        for (int v = 0; v < levels; ++v) lut[v] = v * scale <= 127;
      }
      break;
    case 2:
      kind = Kind::Rgb8;
      break;
    case 4:
      kind = Kind::GrayAlpha8;
      break;
    case 6:
      kind = Kind::Rgba8;
      break;
    default: {
      kind = Kind::Palette;
      lut.fill(true);  // indexes past the palette read as opaque black
      for (int i = 0; i < p.paletteCount; ++i) {
        const std::uint8_t* c = &p.palette[static_cast<std::size_t>(i) * 3];
        lut[i] = ink::NearerBlack8(c[0], c[1], c[2], i < p.alphaCount ? p.alphas[i] : 255);
      }
    }
  }

  const int width = static_cast<int>(h.width);
  Bitmap bitmap(width, static_cast<int>(h.height));
  std::vector<std::uint8_t> indexes(h.depth < 8 ? h.width : 0);
  std::vector<std::uint8_t> repeats(kind == Kind::Gray1 ? h.height : 0);
  const std::uint8_t* prev = nullptr;
  for (std::uint32_t y = 0; y < h.height; ++y) {
    std::uint8_t* line = raw.get() + static_cast<std::size_t>(y) * stride;
    std::uint8_t* px = line + 1;
    if (!Unfilter(line[0], px, prev, h.rowBytes, h.pixelBytes)) return std::nullopt;
    prev = px;
    std::uint8_t* out = bitmap.Row(static_cast<int>(y));
    switch (kind) {
      case Kind::Gray1:
        // The first row is compared with itself: any answer will do for it.
        if (Gray1Row(px, out, y == 0 ? out : out - bitmap.Stride(), h.rowBytes, bitmap.LastByteMask())) {
          repeats[y] = y > 0;
        }
        break;
      case Kind::GrayIndexed:
      case Kind::Palette:
        if (h.depth < 8) {
          Unpack(px, width, h.depth, indexes.data());
          ink::FromIndex(indexes.data(), width, lut, out);
        } else {
          ink::FromIndex(px, width, lut, out);
        }
        break;
      case Kind::Gray8:
        ink::FromGray8(px, width, out);
        break;
      case Kind::GrayAlpha8:
        ink::FromGrayAlpha8(px, width, out);
        break;
      case Kind::Rgb8:
        ink::FromRgb8(px, width, 3, out);
        if (p.alphaCount >= 0) {
          for (int x = 0; x < width; ++x) {
            const std::uint8_t* c = px + static_cast<std::size_t>(x) * 3;
            if (c[0] == p.key[0] && c[1] == p.key[1] && c[2] == p.key[2]) bitmap.SetInk(x, static_cast<int>(y), false);
          }
        }
        break;
      case Kind::Rgba8:
        ink::FromRgba8(px, width, out);
        break;
    }
  }
  if (!repeats.empty()) bitmap.NoteRepeatedRows(std::move(repeats));
  return bitmap;
}

}  // namespace tw::zpl::decoders
