#include "zpl/image.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "util/log.h"
#include "zpl/gf.h"

namespace tw::zpl {
namespace {

Bitmap Filled(int w, int h, auto ink) {
  Bitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (ink(x, y)) b.SetInk(x, y);
    }
  }
  return b;
}

TEST(ImageLabel, SizeFromInchesAndDpi) {
  struct Case {
    double widthInch, heightInch;
    int dpi;
    int width, height;
  };
  const Case cases[] = {
      {0, 0, 0, 800, 1200},     {0, 3, 0, 800, 1200},   {2, 0, 300, 1200, 1800},     {4, 6, 0, 800, 1200},
      {2.5, 6, 203, 507, 1218}, {4, 6, 203, 812, 1218}, {2.25, 1.25, 300, 675, 375}, {-1, 2, 100, -100, 200},
  };
  for (const Case& c : cases) {
    ImageLabel label = NewImageLabel(Bitmap(10, 10), c.widthInch, c.heightInch, c.dpi);
    EXPECT_EQ(label.Width, c.width) << c.widthInch << " x " << c.heightInch << " @ " << c.dpi;
    EXPECT_EQ(label.Height, c.height) << c.widthInch << " x " << c.heightInch << " @ " << c.dpi;
    EXPECT_EQ(label.StartingPosition, (position{0, 0}));
  }
}

TEST(ImageLabel, UndecodableBytesGiveAnEmptyLabel) {
  for (std::string_view bytes :
       {std::string_view("^XA^XZ"), std::string_view("\x89PNG\r\n\x1a\n-broken", 16), std::string_view("")}) {
    log::Capture capture;
    ImageLabel label = NewImageLabel(bytes, 4, 6, 203);
    EXPECT_FALSE(label.Image.has_value());
    EXPECT_EQ(label.Width, 0);
    EXPECT_EQ(label.Height, 0);
    EXPECT_EQ(label.StartingPosition, (position{0, 0}));
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Unable to decode uploaded image"});
  }
}

TEST(ImageLabel, EdgesUseTheirExactScanRanges) {
  struct Case {
    const char* name;
    std::vector<std::string> dots;
    Edges edges;
    int trimmedWidth, trimmedHeight;
  };
  const Case cases[] = {
      {"no ink", {"0000", "0000", "0000"}, {0, 0, 0, 0}, 0, 0},
      {"one dot inside", {"0000", "0010", "0000"}, {1, 2, 1, 2}, 0, 0},
      {"block", {"00000", "01100", "01100", "00000"}, {1, 2, 2, 1}, 1, 1},
      {"ink in the last column only", {"0001", "0001", "0000"}, {0, 3, 0, 0}, 0, 0},
      {"ink in the last row only", {"0000", "0000", "1110"}, {0, 0, 2, 0}, 0, 0},
      {"only the far corner", {"0000", "0000", "0001"}, {0, 0, 0, 0}, 0, 0},
      {"frame", {"11111", "10001", "10001", "11111"}, {0, 4, 3, 0}, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap image = test::BitmapFromDots(c.dots);
    EXPECT_EQ(findEdges(image), c.edges);
    Bitmap trimmed = TrimWhitespace(image);
    EXPECT_EQ(trimmed.Width(), c.trimmedWidth);
    EXPECT_EQ(trimmed.Height(), c.trimmedHeight);
  }
  // The copy starts at the top-left ink and leaves out the right and bottom edges.
  Bitmap image = test::BitmapFromDots({"000000000000", "000101000001", "000010000000", "000100000001", "000000000000"});
  EXPECT_EQ(TrimWhitespace(image), test::BitmapFromDots({"10100000", "01000000"}));
}

TEST(ImageLabel, TrimKeepsPixelsAtAnyBitOffset) {
  Bitmap image =
      Filled(300, 90, [](int x, int y) { return (x >= 13 && x < 271 && y >= 5 && y < 80) && (x * 7 + y) % 3 == 0; });
  image.SetInk(13, 5);
  image.SetInk(271, 80);
  Bitmap trimmed = TrimWhitespace(image);
  ASSERT_EQ(trimmed.Width(), 271 - 13);
  ASSERT_EQ(trimmed.Height(), 80 - 5);
  for (int y = 0; y < trimmed.Height(); ++y) {
    for (int x = 0; x < trimmed.Width(); ++x) ASSERT_EQ(trimmed.Ink(x, y), image.Ink(x + 13, y + 5)) << x << "," << y;
  }
}

TEST(ImageLabel, RecognisesAFullCarrierLabel) {
  // Lying: ink reaches the top row, the left column, column 1200 and row 799, and no further.
  Bitmap lying = Filled(
      1250, 850, [](int x, int y) { return x <= 1200 && y <= 799 && (x == 0 || y == 0 || x == 1200 || y == 799); });
  EXPECT_EQ(findEdges(lying), (Edges{0, 1200, 799, 0}));
  EXPECT_TRUE(LooksLikeUPSImageLabel(lying));
  Bitmap trimmed = TrimWhitespace(lying);
  EXPECT_EQ(trimmed.Width(), 1200);
  EXPECT_EQ(trimmed.Height(), 799);
  EXPECT_TRUE(FourXsixRatio(trimmed.Width(), trimmed.Height()));

  Bitmap upright = Filled(
      801, 1202, [](int x, int y) { return x <= 799 && y <= 1200 && (x == 0 || y == 0 || x == 799 || y == 1200); });
  EXPECT_TRUE(LooksLikeUPSImageLabel(upright));
  EXPECT_FALSE(LooksLikeUPSImageLabel(Bitmap(1250, 850)));

  // The smallest pictures that can hold such a frame, and the same frame one row down.
  auto frame = [](int right, int bottom, int top) {
    return [=](int x, int y) {
      return x <= right && y >= top && y <= bottom && (x == 0 || y == top || x == right || y == bottom);
    };
  };
  EXPECT_TRUE(LooksLikeUPSImageLabel(Filled(800, 1201, frame(799, 1200, 0))));
  EXPECT_TRUE(LooksLikeUPSImageLabel(Filled(1201, 800, frame(1200, 799, 0))));
  EXPECT_FALSE(LooksLikeUPSImageLabel(Filled(800, 1202, frame(799, 1201, 1))));
  EXPECT_FALSE(LooksLikeUPSImageLabel(Filled(800, 1200, frame(799, 1199, 0))));
  EXPECT_FALSE(LooksLikeUPSImageLabel(
      Filled(1250, 850, [](int x, int y) { return x <= 1201 && y <= 799 && (x == 0 || y == 0); })));
}

TEST(ImageLabel, FourBySixRatio) {
  struct Case {
    int length, width;
    bool expected;
  };
  const Case cases[] = {{4, 6, true},     {6, 4, true},      {1200, 799, true}, {800, 1200, true}, {68, 100, true},
                        {69, 100, false}, {100, 100, false}, {5, 0, false},     {0, 0, false},     {0, 5, false}};
  for (auto c : cases) EXPECT_EQ(FourXsixRatio(c.length, c.width), c.expected) << c.length << " : " << c.width;
  EXPECT_TRUE(almostEqual(1.0, 1.02, 0.02 + 1e-12));
  EXPECT_TRUE(almostEqual(2.0, 1.5, 0.5));
  EXPECT_FALSE(almostEqual(2.0, 1.5, 0.49));
}

TEST(ImageLabel, FitTurnsOrStretchesToTheLabel) {
  struct Case {
    int w, h;
    int fitW, fitH;
    position centre;
  };
  const Case cases[] = {
      {800, 1200, 800, 1200, {0, 0}},    // not strictly smaller: scaled to itself
      {900, 500, 500, 900, {150, 150}},  // turned, then fits
      {700, 1300, 800, 1200, {0, 0}},    // not turned, stretched
      {1300, 1300, 800, 1200, {0, 0}},   // square: stretched without turning
      {1800, 1200, 800, 1200, {0, 0}},   // turned to 1200 x 1800, still too big
      {100, 50, 100, 50, {350, 575}},    // fits as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    ImageLabel label = NewImageLabel(Bitmap(c.w, c.h), 0, 0, 0);
    FitImage(label);
    EXPECT_EQ(label.Image->Width(), c.fitW);
    EXPECT_EQ(label.Image->Height(), c.fitH);
    EXPECT_EQ(label.Width, 800);
    EXPECT_EQ(label.Height, 1200);
    CenterImage(label);
    EXPECT_EQ(label.StartingPosition, c.centre);
  }
}

TEST(ImageLabel, QuarterTurnIsClockwise) {
  Bitmap image = test::BitmapFromDots({"1100", "0001", "0000"});
  EXPECT_EQ(RotateClockwise(image), test::BitmapFromDots({"001", "001", "000", "010"}));
  // A landscape picture turned by FitImage keeps its top-left corner at the top right.
  ImageLabel label = NewImageLabel(Filled(900, 500, [](int x, int y) { return x < 10 && y < 20; }), 0, 0, 0);
  FitImage(label);
  EXPECT_TRUE(label.Image->Ink(499, 0));
  EXPECT_TRUE(label.Image->Ink(480, 9));
  EXPECT_FALSE(label.Image->Ink(479, 9));
  EXPECT_FALSE(label.Image->Ink(0, 0));
}

TEST(ImageLabel, ScaleSamplesUnderEachDotCentre) {
  // 1600 wide to 800: dot x reads source floor((x + 0.5) * 2) = 2x + 1, so odd columns decide.
  Bitmap odd = Filled(1600, 2400, [](int x, int y) { return x % 2 == 1 && y % 2 == 1; });
  Bitmap scaled = ScaleNearest(odd, 800, 1200);
  EXPECT_EQ(scaled, Filled(800, 1200, [](int, int) { return true; }));
  EXPECT_EQ(ScaleNearest(Filled(1600, 2400, [](int x, int) { return x % 2 == 0; }), 800, 1200), Bitmap(800, 1200));
  // Stretching 700 x 1300: dot (x, y) reads (floor((x + 0.5) * 7 / 8), floor((y + 0.5) * 13 / 12)).
  Bitmap source = Filled(700, 1300, [](int x, int y) { return (x * 31 + y * 17) % 11 < 4; });
  Bitmap stretched = ScaleNearest(source, 800, 1200);
  for (int y = 0; y < 1200; y += 7) {
    for (int x = 0; x < 800; x += 3) {
      int sx = static_cast<int>((x + 0.5) * 700 / 800), sy = static_cast<int>((y + 0.5) * 1300 / 1200);
      ASSERT_EQ(stretched.Ink(x, y), source.Ink(sx, sy)) << x << "," << y;
    }
  }
  // 800 x 1200 to itself is the identity.
  Bitmap label = Filled(800, 1200, [](int x, int y) { return (x ^ y) % 5 == 0; });
  EXPECT_EQ(ScaleNearest(label, 800, 1200), label);
}

TEST(ImageLabel, CentreIsNegativeForALargerPicture) {
  ImageLabel label = NewImageLabel(Bitmap(1001, 1301), 4, 6, 200);
  CenterImage(label);
  EXPECT_EQ(label.StartingPosition, (position{400 - 500, 600 - 650}));
}

TEST(ImageLabel, RendersTheLabelText) {
  ImageLabel empty = NewImageLabel(Bitmap(), 0, 0, 0);
  CenterImage(empty);
  EXPECT_EQ(ZPL(empty), "^XA\n^FO400,600\n^GFA,0,0,0,\n^FS\n^XZ\n");

  ImageLabel full = NewImageLabel(Filled(800, 1200, [](int x, int) { return x < 8; }), 0, 0, 0);
  FitImage(full);
  CenterImage(full);
  std::string text = ZPL(full);
  EXPECT_EQ(text, "^XA\n^FO0,0\n^GFA,120000,120000,100,HF," + std::string(1199, ':') + "\n^FS\n^XZ\n");

  ImageLabel odd = NewImageLabel(test::BitmapFromDots({"1", "1", "0"}), 0, 0, 0);
  odd.StartingPosition = {-3, 17};
  EXPECT_EQ(ZPL(odd), "^XA\n^FO-3,17\n^GFA,3,3,1,8,:,\n^FS\n^XZ\n");
  EXPECT_EQ(EncodeImage(Bitmap()), "");
  // A label without a picture renders as an empty field rather than failing.
  EXPECT_EQ(ZPL(ImageLabel{}), "^XA\n^FO0,0\n^GFA,0,0,0,\n^FS\n^XZ\n");
}

TEST(ImageLabel, FromAPackedPage) {
  // Rows as a rasteriser writes them: 1 = black, padded to whole bytes with junk bits.
  const std::uint8_t page[] = {0xF0, 0x0F, 0x81, 0xFF};
  Bitmap b = Bitmap::FromPackedRows(12, 2, page, 2);
  EXPECT_EQ(b, test::BitmapFromDots({"111100000000", "100000011111"}));
  ImageLabel label = NewImageLabel(b, 0, 0, 0);
  EXPECT_EQ(label.Width, 800);
  EXPECT_EQ(ZPL(label), "^XA\n^FO0,0\n^GFA,4,4,2,F,81F,\n^FS\n^XZ\n");
}

}  // namespace
}  // namespace tw::zpl
