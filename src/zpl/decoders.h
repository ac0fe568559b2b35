#pragma once
// One decoder per format (internal); DecodeImage picks one from the leading bytes.

#include <optional>
#include <string_view>

#include "util/error.h"
#include "zpl/bitmap.h"

namespace tw::zpl::decoders {

Result<Bitmap> Png(std::string_view data);
Result<Bitmap> Jpeg(std::string_view data);
Result<Bitmap> Gif(std::string_view data);
Result<Bitmap> Bmp(std::string_view data);
Result<Bitmap> Tiff(std::string_view data);

// The two ways PNG and GIF are decoded, apart, so that they can be held against each other.
// The fast ones take the common forms and give nothing for anything else (including every
// damaged file), which the library ones then decode or refuse; Png and Gif try them in that order.
std::optional<Bitmap> PngFast(std::string_view data);
Result<Bitmap> PngLibrary(std::string_view data);
std::optional<Bitmap> GifFast(std::string_view data);
Result<Bitmap> GifLibrary(std::string_view data);

}  // namespace tw::zpl::decoders
