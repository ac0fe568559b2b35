// Graphic-field encoding of a bitmap read back the way a printer reads it. The input is the
// picture: the first two bytes give its width (1..2048 dots), the rest are packed rows. Checks
// that the label decodes to exactly the bitmap, and that the packed-bit encoder gives the same
// bytes as the text operations row by row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/gf_decode.h"
#include "zpl/gf.h"
#include "zpl/image.h"

using namespace tw::zpl;

namespace {

std::string TextEncoding(const Bitmap& image) {
  std::string out, last;
  for (int y = 0; y < image.Height(); ++y) {
    std::string dots;
    for (int x = 0; x < image.Width(); ++x) dots += image.Ink(x, y) ? '1' : '0';
    std::string hex = hexadecimalRow(dots);
    out += compress(hex, last);
    last = hex;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int width = 1 + ((data[0] << 8 | data[1]) % 2048);
  const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
  const int height = static_cast<int>((size - 2) / stride);
  if (height == 0) return 0;
  Bitmap image = Bitmap::FromPackedRows(width, height, data + 2, stride);

  ImageLabel label;
  label.Image = image;
  label.StartingPosition = {data[0] % 50, data[1] % 50};
  std::string error;
  auto fields = tw::test::DecodeGraphicFields(ZPL(label), error);
  if (!error.empty() || fields.size() != 1) std::abort();
  const auto& field = fields[0];
  if (field.x != label.StartingPosition.X || field.y != label.StartingPosition.Y) std::abort();
  if (field.bytesPerRow != static_cast<int>(stride) || field.rows != height) std::abort();
  for (int y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < stride; ++i) {
      if (field.bits[static_cast<std::size_t>(y) * stride + i] != image.Row(y)[i]) std::abort();
    }
  }

  if (EncodeImage(image) != TextEncoding(image)) std::abort();
  return 0;
}
