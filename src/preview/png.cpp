// 1-bit PNG of a label picture.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "preview/preview.h"

namespace tw::preview {
namespace {

struct Sink {
  std::string bytes;
};

void Write(png_structp png, png_bytep data, png_size_t length) {
  static_cast<Sink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}
void Flush(png_structp) {}

// The part that may longjmp; only plain values and pointers made before it live in this frame.
bool WriteRows(png_structp png, png_infop info, const zpl::Bitmap& picture, int dpi, std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.Width()), static_cast<png_uint_32>(picture.Height()), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const png_uint_32 perMetre = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
  png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  // Bilevel rows gain little from filters; plain rows keep the encoder fast.
  png_set_filter(png, 0, PNG_FILTER_NONE);
  // Label pictures are mostly long runs that the fastest level already packs to a few kB.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  const std::size_t stride = picture.Stride();
  const std::uint8_t last = picture.LastByteMask();
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* src = picture.Row(y);
    // PNG grey 1 is white: ink is a clear bit.
    for (std::size_t k = 0; k < stride; ++k) row[k] = static_cast<std::uint8_t>(~src[k]);
    if (stride) row[stride - 1] = static_cast<std::uint8_t>(row[stride - 1] | static_cast<std::uint8_t>(~last));
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::string> EncodePng(const zpl::Bitmap& picture, int dpi) {
  if (picture.Empty()) return Fail("an empty picture has no PNG");
  Sink sink;
  std::vector<std::uint8_t> row(picture.Stride());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return Fail("PNG encoder unavailable");
  png_infop info = png_create_info_struct(png);
  bool ok = info != nullptr;
  if (ok) {
    png_set_write_fn(png, &sink, Write, Flush);
    ok = WriteRows(png, info, picture, dpi > 0 ? dpi : 203, row.data());
  }
  png_destroy_write_struct(&png, &info);
  if (!ok) return Fail("PNG encoding failed");
  return std::move(sink.bytes);
}

}  // namespace tw::preview
