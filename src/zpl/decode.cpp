#include "zpl/decode.h"

#include "zpl/decoders.h"

namespace tw::zpl {

Result<Bitmap> DecodeImage(std::string_view data) {
  using namespace std::string_view_literals;
  if (data.starts_with("\x89PNG\r\n\x1a\n"sv)) return decoders::Png(data);
  if (data.starts_with("\xff\xd8"sv)) return decoders::Jpeg(data);
  if (data.starts_with("GIF87a"sv) || data.starts_with("GIF89a"sv)) return decoders::Gif(data);
  if (data.size() >= 10 && data.starts_with("BM"sv) && data.substr(6, 4) == "\0\0\0\0"sv) return decoders::Bmp(data);
  if (data.starts_with("II\x2A\x00"sv) || data.starts_with("MM\x00\x2A"sv)) return decoders::Tiff(data);
  return Fail("image: unknown format");
}

}  // namespace tw::zpl
