#pragma once
// Image labels: a picture reduced to ink and placed on a label as one ZPL graphic field.
//
// The label endpoint's order: NewImageLabel; if LooksLikeUPSImageLabel, TrimWhitespace and keep
// the trimmed picture when FourXsixRatio(width, height); TrimWhitespace again when cropping was
// asked for; FitImage; an explicit StartingPosition or CenterImage; ZPL.

#include <optional>
#include <string>
#include <string_view>

#include "zpl/bitmap.h"

namespace tw::zpl {

// Top-left corner of the graphic on the label, in dots.
struct position {
  int X = 0;
  int Y = 0;
  bool operator==(const position&) const = default;
};

struct ImageLabel {
  position StartingPosition;
  std::optional<Bitmap> Image;  // none when the picture could not be decoded
  int Width = 0;                // label size in dots
  int Height = 0;
};

// Where ink begins and ends; every value is 0 when the picture has no ink.
struct Edges {
  int top = 0;
  int rightSide = 0;
  int bottom = 0;
  int leftSide = 0;
  bool operator==(const Edges&) const = default;
};

// Decodes `b` (PNG, JPEG, GIF, BMP, TIFF) and makes a label of widthInch x heightInch at `dpi`
// (4 x 6 inches when either side is 0, 200 dpi when `dpi` is 0). A picture that can't be decoded
// is logged as "Unable to decode uploaded image" and gives a label with no image and all 0.
ImageLabel NewImageLabel(std::string_view b, double widthInch, double heightInch, int dpi);
// The same for a picture that is already black and white, such as a page rasterised for a
// label printer.
ImageLabel NewImageLabel(Bitmap image, double widthInch, double heightInch, int dpi);

// Row scans look at columns 0..W-2 only and column scans at rows 0..H-2 only.
Edges findEdges(const Bitmap& i);
// The picture inside its ink edges, the far edges excluded; 0 x 0 when that is empty.
Bitmap TrimWhitespace(const Bitmap& i);
// Whether the ink edges are those of a full 4 x 6 carrier label at 200 dpi, upright or lying.
bool LooksLikeUPSImageLabel(const Bitmap& i);
// Whether length : width is 4 : 6 or 6 : 4 within 0.02.
bool FourXsixRatio(int length, int width);
bool almostEqual(double a, double b, double threshold);

// A picture that isn't strictly smaller than the label both ways is turned a quarter clockwise
// when it is landscape, and if it still doesn't fit, stretched to exactly 800 x 1200.
void FitImage(ImageLabel& label);
// Places the picture in the middle of the label (negative when it is larger than the label).
void CenterImage(ImageLabel& label);

// The graphic-field data of the picture.
std::string EncodeImage(const Bitmap& img);
// The complete label text; a label without a picture renders as an empty graphic field.
std::string ZPL(const ImageLabel& label);

// The picture turned a quarter clockwise: pixel (x, y) of the result is (y, h - 1 - x) of `i`.
Bitmap RotateClockwise(const Bitmap& i);
// Nearest-neighbour resize: target (x, y) takes source (floor((x + 0.5) * w / width), ...).
Bitmap ScaleNearest(const Bitmap& i, int width, int height);

}  // namespace tw::zpl
