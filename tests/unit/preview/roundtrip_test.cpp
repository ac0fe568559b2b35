// Every picture label the service prints, drawn back: the picture's dots exactly, at its place.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "preview/draw.h"
#include "preview/preview.h"
#include "unit/zpl/fixtures.h"
#include "zpl/image.h"

namespace tw::preview {
namespace {

using zpl::test::PngKind;
using zpl::test::Rgba;

// The label endpoint's steps, in its order (see zpl/image.h).
zpl::ImageLabel MakeLabel(std::string_view file, double w, double h, int dpi, bool autoCrop,
                          std::optional<zpl::position> start) {
  zpl::ImageLabel label = zpl::NewImageLabel(file, w, h, dpi);
  if (!label.Image) return label;
  if (zpl::LooksLikeUPSImageLabel(*label.Image)) {
    zpl::Bitmap trimmed = zpl::TrimWhitespace(*label.Image);
    if (zpl::FourXsixRatio(trimmed.Width(), trimmed.Height())) label.Image = std::move(trimmed);
  }
  if (autoCrop) label.Image = zpl::TrimWhitespace(*label.Image);
  zpl::FitImage(label);
  if (start) {
    label.StartingPosition = *start;
  } else {
    zpl::CenterImage(label);
  }
  return label;
}

// A picture with a white margin around its ink, so cropping changes it.
Rgba Framed(int w, int h) {
  Rgba image(w, h);
  image.FillRect(w / 7, h / 9, w - w / 5, h / 9 + 3, 0, 0, 0);
  image.FillRect(w / 7, h / 9, w / 7 + 2, h - h / 6, 0, 0, 0);
  for (int k = 0; k < 12; ++k) image.FillRect(w / 4 + k * 5, h / 2, w / 4 + k * 5 + 1 + k % 3, h / 2 + 40, 0, 0, 0);
  image.FillRect(w / 3, h / 3, w / 3 + 30, h / 3 + 17, 90, 90, 90);  // grey: dithered or not by the palette rule
  return image;
}

struct Format {
  const char* name;
  std::string (*encode)(const Rgba&);
};
const Format kFormats[] = {
    {"png-1bit", [](const Rgba& i) { return zpl::test::EncodePng(i, PngKind::Gray1); }},
    {"png-rgba", [](const Rgba& i) { return zpl::test::EncodePng(i, PngKind::Rgba8); }},
    {"png-gray8-interlaced", [](const Rgba& i) { return zpl::test::EncodePng(i, PngKind::Gray8, true); }},
    {"png-gray16", [](const Rgba& i) { return zpl::test::EncodePng(i, PngKind::Gray16); }},
    {"jpeg", [](const Rgba& i) { return zpl::test::EncodeJpeg(i, false, 90); }},
    {"gif", [](const Rgba& i) { return zpl::test::EncodeGif(i); }},
    {"bmp-32bit", [](const Rgba& i) { return zpl::test::EncodeBmp(i, 32); }},
    {"bmp-24bit", [](const Rgba& i) { return zpl::test::EncodeBmp(i, 24); }},
    {"tiff", [](const Rgba& i) { return zpl::test::EncodeTiff(i); }},
};

struct Picture {
  const char* name;
  Rgba image;
  double widthInch, heightInch;
  int dpi;
};

TEST(PreviewRoundTrip, EveryImageLabelDrawsBackItsPictureExactly) {
  const Picture pictures[] = {
      {"carrier 4x6 sheet", zpl::test::ShippingLabel(800, 1200), 4, 6, 0},
      {"framed, odd width", Framed(333, 421), 4, 6, 203},
      {"landscape (turned to fit)", Framed(700, 300), 2, 3, 300},
      {"larger than a 2x1 label (stretched, off the edges)", Framed(640, 500), 2, 1, 203},
  };
  const std::optional<zpl::position> starts[] = {std::nullopt, zpl::position{0, 0}, zpl::position{13, 7},
                                                 zpl::position{-21, 35}, zpl::position{500, 900}};
  int compared = 0;
  for (const Picture& picture : pictures) {
    for (const Format& format : kFormats) {
      const std::string file = format.encode(picture.image);
      for (bool autoCrop : {false, true}) {
        for (const auto& start : starts) {
          zpl::ImageLabel label = MakeLabel(file, picture.widthInch, picture.heightInch, picture.dpi, autoCrop, start);
          ASSERT_TRUE(label.Image) << format.name;
          const std::string where = std::string(picture.name) + " as " + format.name + (autoCrop ? ", cropped" : "") +
                                    (start ? " at " + std::to_string(start->X) + "," + std::to_string(start->Y) : "");
          auto job = Render(zpl::ZPL(label), Options{label.Width, label.Height, picture.dpi});
          ASSERT_TRUE(job) << where;
          ASSERT_EQ(job->labels.size(), 1u) << where;
          const Label& drawn = job->labels[0];
          zpl::Bitmap expected(label.Width, label.Height);
          Place(expected, *label.Image, label.StartingPosition.X, label.StartingPosition.Y, Ink::kBlack);
          EXPECT_TRUE(drawn.picture == expected) << where;
          EXPECT_TRUE(drawn.warnings.empty()) << where << ": " << (drawn.warnings.empty() ? "" : drawn.warnings[0]);
          EXPECT_TRUE(drawn.notDrawn.empty()) << where;
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 4 * 9 * 2 * 5);
}

// The expected pictures above are placed by the same Place the renderer uses; this pins Place
// itself down dot by dot at every bit offset and across every edge.
TEST(PreviewRoundTrip, PlacingKeepsEveryDotAtAnyOffset) {
  zpl::Bitmap part(19, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 19; ++x) {
      if ((x * 7 + y * 3) % 5 < 2) part.SetInk(x, y);
    }
  }
  for (int dx = -20; dx <= 30; ++dx) {
    for (int dy : {-6, -2, 0, 3, 9}) {
      zpl::Bitmap label(37, 11);
      Place(label, part, dx, dy, Ink::kBlack);
      for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 37; ++x) {
          int sx = x - dx, sy = y - dy;
          bool want = sx >= 0 && sx < 19 && sy >= 0 && sy < 5 && part.Ink(sx, sy);
          ASSERT_EQ(label.Ink(x, y), want) << dx << "," << dy << " dot " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::preview
