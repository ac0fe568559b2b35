#pragma once
// One decoder per format (internal); DecodeImage picks one from the leading bytes.

#include <string_view>

#include "util/error.h"
#include "zpl/bitmap.h"

namespace tw::zpl::decoders {

Result<Bitmap> Png(std::string_view data);
Result<Bitmap> Jpeg(std::string_view data);
Result<Bitmap> Gif(std::string_view data);
Result<Bitmap> Bmp(std::string_view data);
Result<Bitmap> Tiff(std::string_view data);

}  // namespace tw::zpl::decoders
