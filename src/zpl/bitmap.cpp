#include "zpl/bitmap.h"

#include <algorithm>
#include <cstring>

namespace tw::zpl {

Bitmap::Bitmap(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      stride_((static_cast<std::size_t>(width_) + 7) / 8),
      bits_(stride_ * static_cast<std::size_t>(height_)) {
  if (width_ == 0 || height_ == 0) {
    bits_.clear();
  }
}

Bitmap Bitmap::FromPackedRows(int width, int height, const std::uint8_t* data, std::size_t stride) {
  Bitmap out(width, height);
  if (out.stride_ == 0) return out;
  std::uint8_t mask = out.LastByteMask();
  for (int y = 0; y < out.height_; ++y) {
    std::uint8_t* row = out.Row(y);
    std::memcpy(row, data + static_cast<std::size_t>(y) * stride, out.stride_);
    row[out.stride_ - 1] &= mask;
  }
  return out;
}

}  // namespace tw::zpl
