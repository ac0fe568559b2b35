/*
 * Builds test pictures as straight-alpha RGBA pixels and turns them into PNG, JPEG, GIF, BMP or
 * TIFF bytes held in a std::string. The drawing methods write into one row-major pixel vector,
 * which the encoders read but do not change. PNG and GIF output is appended by library callbacks,
 * JPEG comes from a library-allocated buffer, BMP is laid out by hand and TIFF takes a detour
 * through a temporary file. From the same pixels a separate calculation gives the ink bitmap to
 * expect, so a decoder's result can be checked without calling the code under test.
 */
#include "fixtures.h"

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>
// clang-format on

#include "zpl/ink.h"

namespace tw::zpl::test {

// The first row sets the width, so the others must be at least as long. Any character but '1'
// leaves the dot clear, and an empty list gives a 0 x 0 bitmap.
Bitmap BitmapFromDots(const std::vector<std::string>& rows) {
  Bitmap out(rows.empty() ? 0 : static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < out.Height(); ++y) {
    for (int x = 0; x < out.Width(); ++x) out.SetInk(x, y, rows[y][x] == '1');
  }
  return out;
}

Rgba::Rgba(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
    : width(w), height(h), px(static_cast<std::size_t>(w) * h * 4) {
  FillRect(0, 0, w, h, r, g, b, a);
}

// Does no bounds check, so the caller must keep x and y inside the picture. In a picture 10 wide,
// pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
void Rgba::Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
  p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

// The right and bottom edges are exclusive. Corners are clipped to the picture, so callers may
// pass negative or oversized ones; an inverted or empty rectangle draws nothing.
void Rgba::FillRect(int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) Set(x, y, r, g, b, a);
  }
}

// Opaque grey 127 becomes 32639, nearer to 0 than to 65535, and is ink; grey 128 becomes 32896 and
// is paper. A fully transparent pixel turns white whatever its colour, so it is never ink.
Bitmap Rgba::ExpectedInk() const {
  Bitmap out(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
      // Straight from the rule: 16-bit premultiplied channels laid over white paper (the white
      // that shows through added, the result opaque), squared differences >> 2.
      std::uint32_t a = p[3] * 257u, paper = 65535 - a,
                    c[4] = {p[0] * 257u * a / 65535 + paper, p[1] * 257u * a / 65535 + paper,
                            p[2] * 257u * a / 65535 + paper, 65535};
      std::uint64_t toBlack = 0, toWhite = 0;
      for (int k = 0; k < 4; ++k) {
        // Black and white are both opaque, so the fourth channel adds 0 to either sum.
        std::uint32_t black = k == 3 ? 65535 : 0;
        // The subtraction may wrap below zero, but the 32-bit square still comes out right: the
        // true difference is at most 65535, and 65535 squared fits in 32 bits.
        std::uint32_t db = c[k] - black, dw = c[k] - 65535;
        toBlack += (db * db) >> 2;
        toWhite += (dw * dw) >> 2;
      }
      // A tie goes to ink.
      out.SetInk(x, y, toBlack <= toWhite);
    }
  }
  return out;
}

Rgba ShippingLabel(int width, int height) {
  Rgba img(width, height);
  img.FillRect(0, 0, width, 6, 0, 0, 0);  // frame
  img.FillRect(0, height - 6, width, height, 0, 0, 0);
  img.FillRect(0, 0, 6, height, 0, 0, 0);
  img.FillRect(width - 6, 0, width, height, 0, 0, 0);
  for (int line = 0; line < 12; ++line) {  // address text as bars
    int y = 40 + line * 28;
    for (int word = 0; word < 6; ++word) {
      // Words start 110 apart and are 60 to 99 wide, so at least 11 white columns separate
      // neighbours. The shift by line keeps the columns from lining up.
      int x = 30 + word * 110 + (line * 13 % 40);
      img.FillRect(x, y, x + 60 + (word * 17 + line * 7) % 40, y + 16, 0, 0, 0);
    }
  }
  for (int x = 60, k = 0; x < width - 60; ++k) {  // barcode
    // Bars are 2 to 10 wide and gaps 2 to 8, both in even steps fixed by k, so each run draws the
    // same label. The first bars start at x = 60, 64 and 78.
    int bar = 2 + (k * 7 % 5) * 2;
    img.FillRect(x, height / 2, x + bar, height / 2 + 300, 0, 0, 0);
    x += bar + 2 + (k * 3 % 4) * 2;
  }
  // Set does not clip, so the loop bounds do it here for labels smaller than the logo.
  for (int y = std::max(height - 250, 0); y < height - 50; ++y) {  // grey gradient logo
    for (int x = 50; x < std::min(350, width); ++x) {
      // Runs from 0 at x = 50 to 254 at x = 349. Under the ExpectedInk rule the edge falls after x
      // = 200, where the grey is 127.
      std::uint8_t v = static_cast<std::uint8_t>((x - 50) * 255 / 300);
      img.Set(x, y, v, v, v);
    }
  }
  return img;
}

namespace {

// The io pointer is the output string that EncodePng registers with png_set_write_fn.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}
// Nothing to flush in memory. Passing null instead would select libpng's default flush, which
// takes the io pointer for a FILE*.
void PngFlush(png_structp) {}

// The weights add up to 1000, so a pixel with r = g = b keeps its exact value. Other results are
// rounded down: pure red gives 76. Alpha is ignored.
std::uint8_t Gray(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
}

}  // namespace

std::string EncodePng(const Rgba& image, PngKind kind, bool interlaced) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  int colorType = PNG_COLOR_TYPE_RGB, depth = 8;
  switch (kind) {
    case PngKind::Gray1:
      colorType = PNG_COLOR_TYPE_GRAY, depth = 1;
      break;
    case PngKind::Gray8:
      colorType = PNG_COLOR_TYPE_GRAY;
      break;
    case PngKind::Gray16:
      colorType = PNG_COLOR_TYPE_GRAY, depth = 16;
      break;
    case PngKind::Rgb8:
      break;
    case PngKind::Rgba8:
      colorType = PNG_COLOR_TYPE_RGBA;
      break;
    case PngKind::Rgba16:
      colorType = PNG_COLOR_TYPE_RGBA, depth = 16;
      break;
    case PngKind::Palette4:
      colorType = PNG_COLOR_TYPE_PALETTE, depth = 4;
      break;
    case PngKind::GrayAlpha8:
      colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
      break;
  }
  png_set_IHDR(png, info, image.width, image.height, depth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Maps each distinct RGBA value to its palette slot, in order of first appearance. Alpha is part
  // of the key, so one colour with two alphas takes two slots. The key serves only for identity,
  // so the machine's byte order does not matter.
  std::map<std::uint32_t, int> paletteIndex;
  if (kind == PngKind::Palette4) {
    std::vector<png_color> colors;
    std::vector<png_byte> alphas;
    for (std::size_t i = 0; i < image.px.size(); i += 4) {
      std::uint32_t key;
      std::memcpy(&key, &image.px[i], 4);
      if (paletteIndex.count(key)) continue;
      if (paletteIndex.size() == 16) throw std::runtime_error("too many colours for a 4-bit palette");
      paletteIndex[key] = static_cast<int>(colors.size());
      colors.push_back({image.px[i], image.px[i + 1], image.px[i + 2]});
      alphas.push_back(image.px[i + 3]);
    }
    // Both tables must be set before png_write_info, which writes them out ahead of the pixel
    // data.
    png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  png_write_info(png, info);
  if (interlaced) png_set_interlace_handling(png);
  // All rows are kept until the end because an interlaced write goes over the whole picture once
  // per pass.
  std::vector<std::vector<png_byte>> rows(image.height);
  for (int y = 0; y < image.height; ++y) {
    std::vector<png_byte>& row = rows[y];
    // Zero filling matters for Gray1 and Palette4, which only OR bits into the row.
    row.assign(png_get_rowbytes(png, info), 0);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.px[(static_cast<std::size_t>(y) * image.width + x) * 4];
      switch (kind) {
        case PngKind::Gray1:
          // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
          if (Gray(p) >= 128) row[x / 8] |= static_cast<png_byte>(0x80 >> (x % 8));
          break;
        case PngKind::Gray8:
          row[x] = Gray(p);
          break;
        case PngKind::Gray16:
          // PNG stores the high byte first, so grey 0x80 becomes 0x805A. The low byte differs from
          // the high one, unlike in Rgba16; keeping just the high byte gives the grey back.
          row[2 * x] = Gray(p), row[2 * x + 1] = 0x5A;
          break;
        case PngKind::Rgb8:
          std::memcpy(&row[3 * x], p, 3);
          break;
        case PngKind::Rgba8:
          std::memcpy(&row[4 * x], p, 4);
          break;
        case PngKind::Rgba16:
          // Repeating the byte multiplies it by 257, the same widening ExpectedInk uses: 0x80
          // becomes 0x8080.
          for (int k = 0; k < 4; ++k) row[8 * x + 2 * k] = p[k], row[8 * x + 2 * k + 1] = p[k];
          break;
        case PngKind::Palette4: {
          std::uint32_t key;
          std::memcpy(&key, p, 4);
          // Even x goes to the high half of the byte, odd x to the low half.
          row[x / 2] |= static_cast<png_byte>(paletteIndex[key] << (x % 2 ? 0 : 4));
          break;
        }
        case PngKind::GrayAlpha8:
          row[2 * x] = Gray(p), row[2 * x + 1] = p[3];
          break;
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Encodes a real 1 x 1 picture and then overwrites its size, so the pixel data still describes a
// single dot. The sizes are written as given, without a range check.
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  Rgba tiny(1, 1);
  std::string png = EncodePng(tiny, PngKind::Gray8);
  // IHDR data starts at byte 16; patch the size and its checksum.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) png[at + k] = static_cast<char>(v >> (24 - 8 * k));
  };
  put32(16, width);
  put32(20, height);
  // The checksum covers the 4-byte chunk type at byte 12 and the 13 data bytes after it, 17 in
  // all, and is stored right behind them at 29. It has to be computed after both sizes are in
  // place.
  std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
  put32(29, crc);
  return png;
}

std::string EncodeJpeg(const Rgba& image, bool gray, int quality, bool progressive) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows this buffer itself; the pointer and size are final only after
  // jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = gray ? 1 : 3;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. Quality and progression
  // come afterwards, as this call would reset them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.px[(static_cast<std::size_t>(y) * image.width + x) * 4];
      if (gray) {
        row[x] = Gray(p);
      } else {
        std::memcpy(&row[3 * x], p, 3);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copied out before the free below; destroying the compressor does not release this buffer, so
  // the caller must.
  std::string out(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

namespace {
// giflib takes a returned count other than length as a write failure.
int GifWrite(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}
}  // namespace

// The transparentIndex argument counts colours in order of first appearance, so 0 is the colour of
// the top left pixel. A negative value writes no transparency.
std::string EncodeGif(const Rgba& image, bool interlaced, int transparentIndex) {
  // Palette: the image's distinct colours (alpha dropped), at most 256.
  std::map<std::uint32_t, int> index;
  std::vector<GifColorType> colors;
  std::vector<GifPixelType> pixels(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint8_t* p = &image.px[i * 4];
    std::uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16);
    auto [it, added] = index.emplace(key, static_cast<int>(colors.size()));
    if (added) colors.push_back({p[0], p[1], p[2]});
    pixels[i] = static_cast<GifPixelType>(it->second);
  }
  // A GIF colour table holds a power of two entries, at least 2. Five colours give a table of 8,
  // the last three padded with black.
  int size = 2;
  while (size < static_cast<int>(colors.size())) size *= 2;
  colors.resize(size, GifColorType{0, 0, 0});
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  // Selects GIF89a, the version that has the graphic control extension. It must come before the
  // screen descriptor, since the header is written there.
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = GifMakeMapObject(size, colors.data());
  EGifPutScreenDesc(gif, image.width, image.height, 8, 0, map);
  if (transparentIndex >= 0) {
    // Bit 0 of the first byte turns transparency on, the two middle bytes are a zero delay, and
    // the last is the transparent palette index. The block applies to the image that follows it,
    // so it goes before the image descriptor.
    GifByteType gce[4] = {0x01, 0, 0, static_cast<GifByteType>(transparentIndex)};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  }
  EGifPutImageDesc(gif, 0, 0, image.width, image.height, interlaced, nullptr);
  // giflib only marks the image as interlaced; the caller must send the rows in pass order. For a
  // height of 10 that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
    for (int y = interlaced ? kStart[pass] : 0; y < image.height; y += interlaced ? kStep[pass] : 1) {
      EGifPutLine(gif, &pixels[static_cast<std::size_t>(y) * image.width], image.width);
    }
  }
  // Closing writes the GIF trailer, so the string is complete only after this call.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::string EncodeBmp(const Rgba& image, int bitsPerPixel, bool topDown) {
  std::map<std::uint32_t, int> index;
  std::vector<std::uint32_t> palette;
  if (bitsPerPixel <= 8) {
    for (std::size_t i = 0; i < image.px.size(); i += 4) {
      std::uint32_t key = image.px[i] | (image.px[i + 1] << 8) | (image.px[i + 2] << 16);
      if (index.emplace(key, static_cast<int>(palette.size())).second) palette.push_back(key);
    }
    if (palette.size() > (1u << bitsPerPixel)) throw std::runtime_error("too many colours for the palette");
  }
  // Rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits are 30 bytes and take 32.
  const std::size_t stride = ((static_cast<std::size_t>(image.width) * bitsPerPixel + 31) / 32) * 4;
  const std::uint32_t headerSize = 40;
  const std::uint32_t offset = 14 + headerSize + static_cast<std::uint32_t>(palette.size()) * 4;
  // Zero filling supplies the row padding and the header fields not set below, among them
  // compression, where 0 means uncompressed. The packed pixels also rely on it, as they are ORed
  // in.
  std::string out(offset + stride * image.height, '\0');
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    out[at] = static_cast<char>(v), out[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  out[0] = 'B', out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, offset);
  put32(14, headerSize);
  put32(18, static_cast<std::uint32_t>(image.width));
  // A negative height marks rows stored from the top down.
  put32(22, static_cast<std::uint32_t>(topDown ? -image.height : image.height));
  put16(26, 1);
  put16(28, static_cast<std::uint32_t>(bitsPerPixel));
  // The table holds just the colours in use, so their number must be stated; 0 would mean a full
  // table for the indexed depths. At 24 and 32 bits the palette is empty.
  put32(46, static_cast<std::uint32_t>(palette.size()));
  for (std::size_t i = 0; i < palette.size(); ++i) {
    std::uint32_t c = palette[i];
    // Entries are stored blue, green, red and a zero byte, while the key has red in its lowest
    // byte.
    out[54 + 4 * i] = static_cast<char>(c >> 16), out[55 + 4 * i] = static_cast<char>(c >> 8),
                 out[56 + 4 * i] = static_cast<char>(c);
  }
  for (int y = 0; y < image.height; ++y) {
    // In the usual bottom-up order the top row is stored last: with a height of 3, y = 0 lands in
    // stored row 2.
    std::size_t row = offset + stride * (topDown ? y : image.height - 1 - y);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.px[(static_cast<std::size_t>(y) * image.width + x) * 4];
      if (bitsPerPixel <= 8) {
        std::uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16);
        int perByte = 8 / bitsPerPixel;
        // The leftmost pixel takes the highest bits. At 4 bits, x = 2 is shifted by 4 and x = 3 by
        // 0; at 1 bit, x = 0 is shifted by 7.
        int shift = 8 - bitsPerPixel * (x % perByte + 1);
        out[row + x / perByte] = static_cast<char>(out[row + x / perByte] | (index[key] << shift));
      } else {
        std::size_t at = row + static_cast<std::size_t>(x) * (bitsPerPixel / 8);
        out[at] = static_cast<char>(p[2]), out[at + 1] = static_cast<char>(p[1]), out[at + 2] = static_cast<char>(p[0]);
        if (bitsPerPixel == 32) out[at + 3] = static_cast<char>(p[3]);
      }
    }
  }
  return out;
}

std::string EncodeTiff(const Rgba& image) {
  // libtiff writes to files only through its client interface; a temporary file is simplest.
  // A name of this process and call in the temporary folder; the folder is ASCII on the machines
  // the tests run on, and TIFFOpen takes a narrow name.
  static std::atomic<int> calls = 0;
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tw-tiff-" + std::to_string(getpid()) + "-" + std::to_string(++calls) + ".tif"))
                               .string();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  // Declares the fourth sample as straight alpha, matching Rgba, so readers do not take the
  // colours as already multiplied by it.
  std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  for (int y = 0; y < image.height; ++y) {
    TIFFWriteScanline(tif, const_cast<std::uint8_t*>(&image.px[static_cast<std::size_t>(y) * image.width * 4]), y, 0);
  }
  // Closing flushes the last strip and writes the directory, so the file can be read back only
  // after this.
  TIFFClose(tif);
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  std::remove(path.c_str());
  return out;
}

}  // namespace tw::zpl::test
