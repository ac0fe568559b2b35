// TIFF through libtiff's RGBA interface, a band of rows at a time.

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zpl/decode.h"
#include "zpl/decoders.h"
#include "zpl/ink.h"

namespace tw::zpl::decoders {
namespace {

// Rows are read in bands whose RGBA buffer stays under this size.
constexpr std::size_t kBandBytes = 4 * 1024 * 1024;

// Serves as both the I/O handle and the error sink for libtiff. It holds a view, not a copy, so
// the bytes must outlive the open TIFF.
struct Reader {
  std::string_view data;
  toff_t offset = 0;
  std::string error;
};

// A short count marks the end: with 100 bytes and offset 90, a request for 20 copies 10, and the
// next call returns 0. Seek may leave the offset past the end, so that test must come before the
// subtraction, which would wrap.
tsize_t Read(thandle_t handle, tdata_t out, tsize_t length) {
  auto* r = static_cast<Reader*>(handle);
  if (r->offset >= r->data.size()) return 0;
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), r->data.size() - r->offset);
  std::memcpy(out, r->data.data() + r->offset, n);
  r->offset += n;
  return static_cast<tsize_t>(n);
}
tsize_t Write(thandle_t, tdata_t, tsize_t) { return 0; }
// toff_t is unsigned, so a backward move relies on wraparound: SEEK_END with -8 on 100 bytes gives
// 92. No bound is applied here.
toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  auto* r = static_cast<Reader*>(handle);
  toff_t base = whence == SEEK_CUR ? r->offset : whence == SEEK_END ? r->data.size() : 0;
  r->offset = base + offset;
  return r->offset;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t handle) { return static_cast<Reader*>(handle)->data.size(); }
// Returning 0 says mapping is unavailable, so libtiff goes through Read and Seek.
int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
void Unmap(thandle_t, tdata_t, toff_t) {}

// Keeps only the first message, cut to 511 characters. The nonzero return stops libtiff from also
// calling its global handler.
int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* r = static_cast<Reader*>(user);
  if (r->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    r->error = std::string(module ? module : "tiff") + ": " + text;
  }
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
// TIFFRGBAImageEnd may run only after a successful begin, hence the flag.
struct RgbaImage {
  TIFFRGBAImage img{};
  bool begun = false;
  ~RgbaImage() {
    if (begun) TIFFRGBAImageEnd(&img);
  }
};

}  // namespace

Result<Bitmap> Tiff(std::string_view data) {
  Reader reader;
  reader.data = data;
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return Fail("tiff: out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecoderMemory));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &reader);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &reader);
  // Declared after the reader and options, so it closes first, while the handle its callbacks use
  // still exists.
  std::unique_ptr<TIFF, TiffCloser> tif(
      TIFFClientOpenExt("memory", "rm", &reader, Read, Write, Seek, Close, Size, Map, Unmap, options.get()));
  auto failure = [&](const char* fallback) {
    return Fail("tiff: " + (reader.error.empty() ? std::string(fallback) : reader.error));
  };
  if (!tif) return failure("invalid data");

  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return failure("missing image size");
  }
  // Must precede the narrowing to int, the bitmap allocation and the division by the row size.
  if (auto ok = ink::CheckSize(width, height); !ok) return std::unexpected(ok.error());

  RgbaImage rgba;
  char message[1024] = {0};
  // Both calls put their reason in the message buffer, so that is reported here. The 0 turns off
  // stop-on-error.
  if (!TIFFRGBAImageOK(tif.get(), message) || !TIFFRGBAImageBegin(&rgba.img, tif.get(), 0, message)) {
    return Fail(std::string("tiff: ") + message);
  }
  rgba.begun = true;
  // Set after the begin call, which resets it to bottom-left; without this the rows would come out
  // upside down.
  rgba.img.req_orientation = ORIENTATION_TOPLEFT;

  const int w = static_cast<int>(width), h = static_cast<int>(height);
  Bitmap bitmap(w, h);
  // A width of 1000 gives 4194304 / 4000 = 1048 rows. The minimum of one keeps the loop advancing
  // when a single row exceeds the budget.
  const std::size_t band = std::max<std::size_t>(1, kBandBytes / (static_cast<std::size_t>(w) * 4));
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * band);
  for (int y = 0; y < h; y += static_cast<int>(band)) {
    int rows = std::min(static_cast<int>(band), h - y);
    rgba.img.row_offset = y;
    rgba.img.col_offset = 0;
    if (!TIFFRGBAImageGet(&rgba.img, raster.data(), width, static_cast<std::uint32_t>(rows))) {
      return failure("invalid data");
    }
    for (int r = 0; r < rows; ++r) {
      const std::uint32_t* px = raster.data() + static_cast<std::size_t>(r) * w;
      std::uint8_t* out = bitmap.Row(y + r);
      // The library gives alpha-premultiplied 8-bit channels (alpha 255 without an alpha channel).
      if constexpr (std::endian::native == std::endian::little) {
        // Each pixel sits in memory as red, green, blue, alpha bytes.
        ink::FromRgbaPremultiplied8(reinterpret_cast<const std::uint8_t*>(px), w, out);
      } else {
        for (int x = 0; x < w; ++x) {
          std::uint32_t p = px[x];
          if (ink::NearerBlackPremultiplied8(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p))) {
            // Only sets bits, so the row must start clear. Pixel 10 goes to byte 1 with mask 0x20.
            out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
          }
        }
      }
    }
  }
  return bitmap;
}

}  // namespace tw::zpl::decoders
