// Picture decoding, one target for every decoder entry: the first byte picks the entry (0 PNG,
// 1 JPEG, 2 GIF, 3 TIFF, 4 BMP, anything else the format sniffing of DecodeImage followed by
// the label steps of the image endpoint), the rest is the picture. One target rather than six
// lets one corpus grow for all and keeps "make fuzz" to one run per entry point family.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quiet_log.h"
#include "zpl/decode.h"
#include "zpl/decoders.h"
#include "zpl/image.h"

using namespace tw::zpl;

namespace {

void CheckBitmap(const Bitmap& b) {
  if (b.Width() < 0 || b.Height() < 0) std::abort();
  if (static_cast<std::int64_t>(b.Width()) * b.Height() > kMaxImagePixels) std::abort();
  if (b.Width() > kMaxImageSide || b.Height() > kMaxImageSide) std::abort();
  // The padding bits of each row stay clear: the graphic field carries them as they are.
  if (b.Width() % 8 != 0) {
    for (int y = 0; y < b.Height(); ++y) {
      if (b.Row(y)[b.Stride() - 1] & ~b.LastByteMask()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::fuzz::QuietLog();
  if (size < 1) return 0;
  std::string_view picture(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 0: if (auto b = decoders::Png(picture)) CheckBitmap(*b); break;
    case 1: if (auto b = decoders::Jpeg(picture)) CheckBitmap(*b); break;
    case 2: if (auto b = decoders::Gif(picture)) CheckBitmap(*b); break;
    case 3: if (auto b = decoders::Tiff(picture)) CheckBitmap(*b); break;
    case 4: if (auto b = decoders::Bmp(picture)) CheckBitmap(*b); break;
    default: {
      ImageLabel label = NewImageLabel(picture, 4, 6, 203);
      if (!label.Image) break;
      CheckBitmap(*label.Image);
      if (LooksLikeUPSImageLabel(*label.Image)) label.Image = TrimWhitespace(*label.Image);
      FitImage(label);
      CenterImage(label);
      (void)ZPL(label);
    }
  }
  return 0;
}
