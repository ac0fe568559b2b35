#pragma once
// A 1-bit picture: one bit per dot, set where the dot prints (ink).

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tw::zpl {

// Rows are packed left to right, the leftmost dot in the most significant bit of its byte, each
// row starting on a byte boundary; the bits past the last column of a row are always clear, so a
// row's bytes are exactly what a ZPL graphic field carries for it.
class Bitmap {
 public:
  Bitmap() = default;
  // An all-blank picture; negative sizes count as 0.
  Bitmap(int width, int height);

  // Copies packed rows of `width` dots that lie `stride` bytes apart (1 = ink, most significant
  // bit first, as in a raw PBM page); the padding bits of each row are cleared.
  static Bitmap FromPackedRows(int width, int height, const std::uint8_t* data, std::size_t stride);

  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t Stride() const { return stride_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  const std::uint8_t* Row(int y) const { return bits_.data() + static_cast<std::size_t>(y) * stride_; }
  // Writing through a row forgets which rows repeat (below).
  std::uint8_t* Row(int y) {
    repeats_.clear();
    return bits_.data() + static_cast<std::size_t>(y) * stride_;
  }

  // Which rows are equal to the row above them (one entry per row, 1 = equal; row 0 never is),
  // when a decoder noted it while the rows were at hand, so that the graphic-field encoder needn't
  // compare them again; null when not known. `repeats` must be exact and hold Height() entries.
  void NoteRepeatedRows(std::vector<std::uint8_t> repeats) { repeats_ = std::move(repeats); }
  const std::uint8_t* RepeatedRows() const { return repeats_.empty() ? nullptr : repeats_.data(); }

  bool Ink(int x, int y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void SetInk(int x, int y, bool ink = true) {
    std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
    if (ink) {
      Row(y)[x >> 3] |= bit;
    } else {
      Row(y)[x >> 3] &= static_cast<std::uint8_t>(~bit);
    }
  }

  // Mask of the bits of the last byte of a row that belong to the picture.
  std::uint8_t LastByteMask() const {
    return (width_ & 7) == 0 ? 0xFF : static_cast<std::uint8_t>(0xFF00u >> (width_ & 7));
  }

  // Equal pictures: the same size and dots, whatever is known about their rows.
  bool operator==(const Bitmap& o) const {
    return width_ == o.width_ && height_ == o.height_ && bits_ == o.bits_;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::size_t stride_ = 0;
  std::vector<std::uint8_t> bits_;
  std::vector<std::uint8_t> repeats_;
};

}  // namespace tw::zpl
