// The fast PNG and GIF decoders against the library ones on the same bytes: whenever a fast path
// gives a picture, the library must give the very same ink; otherwise the library's verdict is
// what the service uses, so there is nothing to compare. The first byte picks the format (bit 0:
// PNG or GIF) and, for PNG, whether every chunk checksum is made right before decoding (bit 1),
// so that changed bytes reach the image data and the chunk rules instead of stopping at a
// checksum.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quiet_log.h"
#include "zpl/decoders.h"
#include "zpl/image.h"

using namespace tw::zpl;
using tw::Result;

namespace {

void RepairChecksums(std::string& png) {
  for (std::size_t at = 8; png.size() >= at + 12;) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
    std::uint32_t length = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
    if (length > png.size() - at - 12) return;
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), static_cast<uInt>(length + 4)));
    for (int k = 0; k < 4; ++k) png[at + 8 + length + k] = static_cast<char>(crc >> (24 - 8 * k));
    at += 12 + length;
  }
}

template <class Fast, class Library>
void Compare(const std::string& bytes, Fast fast, Library library) {
  std::optional<Bitmap> quick = fast(bytes);
  if (!quick) return;
  Result<Bitmap> reference = library(bytes);
  // The graphic field too: it relies on what the fast path notes about repeated rows.
  if (!reference || !(*reference == *quick) || EncodeImage(*reference) != EncodeImage(*quick)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::fuzz::QuietLog();
  if (size < 1) return 0;
  std::string picture(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    Compare(picture, decoders::GifFast, decoders::GifLibrary);
  } else {
    if (data[0] & 2) RepairChecksums(picture);
    Compare(picture, decoders::PngFast, decoders::PngLibrary);
  }
  return 0;
}
