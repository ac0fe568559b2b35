#include "zpl/image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "util/log.h"
#include "zpl/decode.h"
#include "zpl/gf.h"

namespace tw::zpl {
namespace {

// Index of the first set bit in [from, to) of a packed row, or -1.
int FirstInk(const std::uint8_t* row, int from, int to) {
  for (int x = from; x < to; ++x) {
    if ((x & 7) == 0 && x + 8 <= to && row[x >> 3] == 0) {
      x += 7;
      continue;
    }
    if ((row[x >> 3] >> (7 - (x & 7))) & 1) return x;
  }
  return -1;
}

int LastInk(const std::uint8_t* row, int to) {
  for (int x = to - 1; x >= 0; --x) {
    if ((x & 7) == 7 && row[x >> 3] == 0) {
      x -= 7;
      continue;
    }
    if ((row[x >> 3] >> (7 - (x & 7))) & 1) return x;
  }
  return -1;
}

// Whether the row has ink among columns 0..W-2.
bool RowHasInk(const Bitmap& i, int y) { return FirstInk(i.Row(y), 0, i.Width() - 1) >= 0; }

// Copies columns [x0, x1) of rows [y0, y1).
Bitmap Crop(const Bitmap& i, int x0, int y0, int x1, int y1) {
  Bitmap out(x1 - x0, y1 - y0);
  if (out.Empty()) return Bitmap();
  if ((x0 & 7) == 0) {
    for (int y = y0; y < y1; ++y) {
      std::memcpy(out.Row(y - y0), i.Row(y) + (x0 >> 3), out.Stride());
      out.Row(y - y0)[out.Stride() - 1] &= out.LastByteMask();
    }
    return out;
  }
  const int shift = x0 & 7;
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* src = i.Row(y) + (x0 >> 3);
    const std::size_t available = i.Stride() - (x0 >> 3);
    std::uint8_t* dst = out.Row(y - y0);
    for (std::size_t k = 0; k < out.Stride(); ++k) {
      unsigned hi = src[k];
      unsigned lo = k + 1 < available ? src[k + 1] : 0;
      dst[k] = static_cast<std::uint8_t>((hi << shift) | (lo >> (8 - shift)));
    }
    dst[out.Stride() - 1] &= out.LastByteMask();
  }
  return out;
}

}  // namespace

ImageLabel NewImageLabel(std::string_view b, double widthInch, double heightInch, int dpi) {
  Result<Bitmap> image = DecodeImage(b);
  if (!image) {
    log::Println("Unable to decode uploaded image");
    return ImageLabel{};
  }
  return NewImageLabel(std::move(*image), widthInch, heightInch, dpi);
}

ImageLabel NewImageLabel(Bitmap image, double widthInch, double heightInch, int dpi) {
  if (widthInch == 0 || heightInch == 0) {
    widthInch = 4;
    heightInch = 6;
  }
  if (dpi == 0) dpi = 200;
  ImageLabel label;
  label.Image = std::move(image);
  // The conversion of an out-of-range product is undefined; such a label has no sensible size,
  // so it gets the nearest int.
  auto dots = [](double v) {
    v = std::trunc(v);
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  label.Width = dots(widthInch * dpi);
  label.Height = dots(heightInch * dpi);
  return label;
}

Edges findEdges(const Bitmap& i) {
  Edges e;
  const int w = i.Width(), h = i.Height();
  if (w == 0 || h == 0) return e;
  for (int y = 0; y <= h - 2; ++y) {
    if (RowHasInk(i, y)) {
      e.top = y;
      break;
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    if (RowHasInk(i, y)) {
      e.bottom = y;
      break;
    }
  }
  // Columns with ink among rows 0..H-2, gathered once into one row.
  std::vector<std::uint8_t> any(i.Stride(), 0);
  const std::size_t words = any.size() / 8 * 8;
  for (int y = 0; y <= h - 2; ++y) {
    const std::uint8_t* row = i.Row(y);
    std::size_t k = 0;
    for (; k < words; k += 8) {  // a word at a time: this pass reads the whole picture
      std::uint64_t a, b;
      std::memcpy(&a, any.data() + k, 8);
      std::memcpy(&b, row + k, 8);
      a |= b;
      std::memcpy(any.data() + k, &a, 8);
    }
    for (; k < any.size(); ++k) any[k] |= row[k];
  }
  e.leftSide = std::max(FirstInk(any.data(), 0, w - 1), 0);
  e.rightSide = std::max(LastInk(any.data(), w), 0);
  return e;
}

Bitmap TrimWhitespace(const Bitmap& i) {
  Edges e = findEdges(i);
  int x0 = std::clamp(e.leftSide, 0, i.Width()), x1 = std::clamp(e.rightSide, 0, i.Width());
  int y0 = std::clamp(e.top, 0, i.Height()), y1 = std::clamp(e.bottom, 0, i.Height());
  if (x0 >= x1 || y0 >= y1) return Bitmap();
  return Crop(i, x0, y0, x1, y1);
}

bool LooksLikeUPSImageLabel(const Bitmap& i) {
  // Ink reaching column 799 and row 1200 (or column 1200 and row 799) needs a picture at least
  // that large, and ink in the top row: both are ruled out before the pass over every row, which
  // would cost an ordinary 800 x 1200 label as much as a fifth of its decoding.
  const int w = i.Width(), h = i.Height();
  if (!(w >= 800 && h >= 1201) && !(w >= 1201 && h >= 800)) return false;
  if (!RowHasInk(i, 0)) return false;
  Edges e = findEdges(i);
  if (e.top != 0 || e.leftSide != 0) return false;
  return (e.rightSide == 799 && e.bottom == 1200) || (e.rightSide == 1200 && e.bottom == 799);
}

bool almostEqual(double a, double b, double threshold) { return std::abs(a - b) <= threshold; }

bool FourXsixRatio(int length, int width) {
  double ratio = static_cast<double>(length) / static_cast<double>(width);
  return almostEqual(ratio, 2.0 / 3.0, 0.02) || almostEqual(ratio, 1.5, 0.02);
}

Bitmap RotateClockwise(const Bitmap& i) {
  const int w = i.Width(), h = i.Height();
  Bitmap out(h, w);
  for (int y = 0; y < w; ++y) {    // new row y reads old column y
    for (int x = 0; x < h; ++x) {  // from the bottom row up
      if (i.Ink(y, h - 1 - x)) out.SetInk(x, y);
    }
  }
  return out;
}

Bitmap ScaleNearest(const Bitmap& i, int width, int height) {
  if (i.Empty()) return Bitmap();  // nothing to sample from
  Bitmap out(width, height);
  const std::int64_t sw = i.Width(), sh = i.Height();
  // floor((t + 0.5) * s / d) in exact integers: floor((2t + 1) * s / 2d), which is t itself
  // when the sizes are equal, so such rows are plain copies.
  const bool sameWidth = sw == out.Width();
  std::vector<std::uint32_t> columns(sameWidth ? 0 : static_cast<std::size_t>(out.Width()));
  for (std::size_t x = 0; x < columns.size(); ++x) {
    columns[x] = static_cast<std::uint32_t>(
        std::min<std::int64_t>((2 * static_cast<std::int64_t>(x) + 1) * sw / (2 * std::int64_t{width}), sw - 1));
  }
  int lastSource = -1;
  for (int y = 0; y < out.Height(); ++y) {
    int sy = static_cast<int>(std::min<std::int64_t>((2 * y + 1) * sh / (2 * std::int64_t{height}), sh - 1));
    std::uint8_t* dst = out.Row(y);
    if (sy == lastSource) {
      std::memcpy(dst, out.Row(y - 1), out.Stride());
      continue;
    }
    lastSource = sy;
    const std::uint8_t* src = i.Row(sy);
    if (sameWidth) {
      std::memcpy(dst, src, out.Stride());
      continue;
    }
    for (std::size_t k = 0; k < out.Stride(); ++k) {
      unsigned byte = 0;
      std::size_t end = std::min<std::size_t>(8 * k + 8, columns.size());
      for (std::size_t x = 8 * k; x < end; ++x) {
        std::uint32_t sx = columns[x];
        byte = (byte << 1) | ((src[sx >> 3] >> (7 - (sx & 7))) & 1u);
      }
      dst[k] = static_cast<std::uint8_t>(byte << (8 * k + 8 - end));
    }
  }
  return out;
}

void FitImage(ImageLabel& label) {
  if (!label.Image) return;
  auto fits = [&](const Bitmap& b) { return b.Width() < label.Width && b.Height() < label.Height; };
  if (fits(*label.Image)) return;
  if (label.Image->Height() < label.Image->Width()) {
    label.Image = RotateClockwise(*label.Image);
    if (fits(*label.Image)) return;
  }
  // A picture of exactly that size would be copied unchanged.
  if (label.Image->Width() == 800 && label.Image->Height() == 1200) return;
  label.Image = ScaleNearest(*label.Image, 800, 1200);
}

void CenterImage(ImageLabel& label) {
  int w = label.Image ? label.Image->Width() : 0, h = label.Image ? label.Image->Height() : 0;
  label.StartingPosition.X = label.Width / 2 - w / 2;
  label.StartingPosition.Y = label.Height / 2 - h / 2;
}

std::string EncodeImage(const Bitmap& img) {
  std::string data;
  // Typical labels compress to a small fraction of their hex size.
  data.reserve(img.Stride() * static_cast<std::size_t>(img.Height()) / 2 + 16);
  AppendGraphicFieldData(data, img);
  return data;
}

std::string ZPL(const ImageLabel& label) {
  const Bitmap none;
  const Bitmap& image = label.Image ? *label.Image : none;
  const std::int64_t bytesPerRow = (static_cast<std::int64_t>(image.Width()) + 7) / 8;
  const std::int64_t byteCount = image.Height() * bytesPerRow;
  std::string out = fmt::format("^XA\n^FO{},{}\n^GFA,{},{},{},", label.StartingPosition.X, label.StartingPosition.Y,
                                byteCount, byteCount, bytesPerRow);
  AppendGraphicFieldData(out, image);
  out += "\n^FS\n^XZ\n";
  return out;
}

}  // namespace tw::zpl
