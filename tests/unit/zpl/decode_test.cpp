#include "zpl/decode.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "fixtures.h"
#include "zpl/image.h"
#include "zpl/ink.h"

// The largest single request made through operator new while a LargestAllocation is alive; the
// bitmap and every buffer of ours come from here.
namespace {
std::atomic<bool> tracking{false};
std::atomic<std::size_t> largest{0};
}  // namespace

// The replacements pair malloc with free themselves; the warning sees only one side.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (tracking.load(std::memory_order_relaxed)) {
    std::size_t seen = largest.load();
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tw::zpl {
namespace {

struct LargestAllocation {
  LargestAllocation() {
    largest = 0;
    tracking = true;
  }
  ~LargestAllocation() { tracking = false; }
  std::size_t Bytes() const { return largest.load(); }
};

long MaxRssKiB() {
#ifdef _WIN32
  return 0;  // no getrusage there: the largest-allocation check stands alone
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

std::size_t Differences(const Bitmap& a, const Bitmap& b) {
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  if (a.Width() != b.Width() || a.Height() != b.Height()) return SIZE_MAX;
  std::size_t n = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) n += a.Ink(x, y) != b.Ink(x, y);
  }
  return n;
}

// Colours on both sides of the palette rule.
test::Rgba Swatches() {
  struct Swatch {
    std::uint8_t r, g, b, a;
  };
  const Swatch swatches[] = {
      {0, 0, 0, 255},       {127, 127, 127, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}, {255, 0, 0, 255},
      {255, 255, 0, 255},   {0, 0, 255, 255},     {0, 255, 255, 255},   {255, 255, 255, 0},   {0, 0, 0, 0},
      {255, 255, 255, 128}, {255, 255, 255, 129}, {200, 10, 200, 255},  {90, 200, 90, 255},   {255, 255, 255, 127},
  };
  test::Rgba img(15 * 4, 9);
  for (int i = 0; i < 15; ++i) {
    auto [r, g, b, a] = swatches[i];
    img.FillRect(i * 4, 0, i * 4 + 4, 9, r, g, b, a);
  }
  return img;
}

TEST(PaletteRule, GreysRedsAndTransparency) {
  struct Case {
    std::uint32_t r, g, b, a;  // 8-bit straight
    bool ink;
  };
  const Case cases[] = {
      {0, 0, 0, 255, true},
      {127, 127, 127, 255, true},
      {128, 128, 128, 255, false},
      {255, 255, 255, 255, false},
      {255, 0, 0, 255, true},
      {255, 255, 0, 255, false},
      {255, 255, 255, 0, false},
      {0, 0, 0, 0, false},
      {255, 255, 255, 128, false},
      {255, 255, 255, 127, false},
      // Over white paper: black at alpha 128 is a grey of 127, which prints; at 127 it is 128.
      {0, 0, 0, 128, true},
      {0, 0, 0, 127, false},
      {0, 0, 0, 1, false},
      {100, 0, 0, 254, true},
  };
  for (auto c : cases)
    EXPECT_EQ(ink::NearerBlack8(c.r, c.g, c.b, c.a), c.ink) << c.r << "," << c.g << "," << c.b << "," << c.a;
  // The one-comparison form for opaque colours agrees with the distances for every colour.
  std::size_t disagree = 0;
  for (std::uint32_t r = 0; r < 256; ++r) {
    for (std::uint32_t g = 0; g < 256; ++g) {
      for (std::uint32_t b = 0; b < 256; ++b)
        disagree += ink::OpaqueRgbInk(r, g, b) != ink::NearerBlack(r * 257, g * 257, b * 257);
    }
  }
  EXPECT_EQ(disagree, 0u);
  EXPECT_TRUE(ink::NearerBlack(32767, 32767, 32767));
  EXPECT_TRUE(ink::NearerBlack(32768, 32767, 32767));  // an exact tie goes to black
  EXPECT_FALSE(ink::NearerBlack(32768, 32768, 32767));
  EXPECT_EQ(test::Rgba(1, 1, 127, 127, 127).ExpectedInk(), test::BitmapFromDots({"1"}));
  EXPECT_EQ(test::Rgba(1, 1, 255, 255, 255, 0).ExpectedInk(), test::BitmapFromDots({"0"}));
  EXPECT_EQ(test::Rgba(1, 1, 0, 0, 0, 128).ExpectedInk(), test::BitmapFromDots({"1"}));
  for (std::uint32_t a = 0; a < 256; ++a) {  // the 16-bit form agrees with the 8-bit one
    EXPECT_EQ(ink::NearerBlack16(0, 0, 0, a * 257), ink::NearerBlack8(0, 0, 0, a)) << a;
    EXPECT_EQ(ink::NearerBlackPremultiplied8(0, 0, 0, a), ink::NearerBlack8(0, 0, 0, a)) << a;
  }
}

TEST(Decode, EveryLosslessFormatGivesTheExactInk) {
  test::Rgba label = test::ShippingLabel(803, 1201);  // odd sizes exercise row padding
  test::Rgba swatches = Swatches();
  struct Case {
    std::string name;
    std::string bytes;
    Bitmap expected;
  };
  auto gray = [](const test::Rgba& in) {
    // What the grey encoders store, in colour again.
    test::Rgba out = in;
    for (std::size_t i = 0; i < out.px.size(); i += 4) {
      std::uint8_t v = static_cast<std::uint8_t>((in.px[i] * 299 + in.px[i + 1] * 587 + in.px[i + 2] * 114) / 1000);
      out.px[i] = out.px[i + 1] = out.px[i + 2] = v;
    }
    return out;
  };
  auto opaque = [](test::Rgba in) {
    for (std::size_t i = 3; i < in.px.size(); i += 4) in.px[i] = 255;
    return in;
  };
  test::Rgba wide = test::ShippingLabel(4100, 700);  // wider than one band of rows holds
  test::Rgba oneBit = gray(label);
  for (std::size_t i = 0; i < oneBit.px.size(); i += 4) {
    std::uint8_t v = oneBit.px[i] >= 128 ? 255 : 0;
    oneBit.px[i] = oneBit.px[i + 1] = oneBit.px[i + 2] = v;
  }
  const std::vector<Case> cases = {
      {"png gray 1-bit", test::EncodePng(label, test::PngKind::Gray1), oneBit.ExpectedInk()},
      {"png gray 1-bit interlaced", test::EncodePng(label, test::PngKind::Gray1, true), oneBit.ExpectedInk()},
      {"png gray 8", test::EncodePng(label, test::PngKind::Gray8), gray(label).ExpectedInk()},
      {"png gray 16", test::EncodePng(swatches, test::PngKind::Gray16), opaque(gray(swatches)).ExpectedInk()},
      {"png rgb", test::EncodePng(opaque(swatches), test::PngKind::Rgb8), opaque(swatches).ExpectedInk()},
      {"png rgba", test::EncodePng(swatches, test::PngKind::Rgba8), swatches.ExpectedInk()},
      {"png rgba interlaced", test::EncodePng(swatches, test::PngKind::Rgba8, true), swatches.ExpectedInk()},
      {"png rgba 16", test::EncodePng(swatches, test::PngKind::Rgba16), swatches.ExpectedInk()},
      {"png palette + alpha", test::EncodePng(swatches, test::PngKind::Palette4), swatches.ExpectedInk()},
      {"png gray + alpha", test::EncodePng(swatches, test::PngKind::GrayAlpha8),
       [&] {
         test::Rgba g = gray(swatches);
         return g.ExpectedInk();
       }()},
      {"gif", test::EncodeGif(opaque(swatches)), opaque(swatches).ExpectedInk()},
      {"gif interlaced", test::EncodeGif(label, true), label.ExpectedInk()},
      {"bmp 1-bit", test::EncodeBmp(oneBit, 1), oneBit.ExpectedInk()},
      {"bmp 4-bit top-down", test::EncodeBmp(opaque(swatches), 4, true), opaque(swatches).ExpectedInk()},
      {"bmp 8-bit", test::EncodeBmp(label, 8), label.ExpectedInk()},
      {"bmp 24-bit", test::EncodeBmp(label, 24), label.ExpectedInk()},
      {"bmp 24-bit top-down", test::EncodeBmp(opaque(swatches), 24, true), opaque(swatches).ExpectedInk()},
      {"bmp 32-bit (no alpha in a 40-byte header)", test::EncodeBmp(swatches, 32), opaque(swatches).ExpectedInk()},
      {"tiff rgba", test::EncodeTiff(swatches), swatches.ExpectedInk()},
      {"tiff label", test::EncodeTiff(label), label.ExpectedInk()},
      {"tiff read in several bands", test::EncodeTiff(wide), wide.ExpectedInk()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bitmap> got = DecodeImage(c.bytes);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(Differences(*got, c.expected), 0u);
  }
}

TEST(Decode, JpegIsCloseToTheInk) {
  test::Rgba label = test::ShippingLabel();
  for (bool gray : {true, false}) {
    for (bool progressive : {false, true}) {
      SCOPED_TRACE(testing::Message() << "gray " << gray << " progressive " << progressive);
      Result<Bitmap> got = DecodeImage(test::EncodeJpeg(label, gray, 95, progressive));
      ASSERT_TRUE(got) << got.error().message;
      // Lossy: edges of the bars may move a dot; the gradient's middle may flip.
      EXPECT_LT(Differences(*got, label.ExpectedInk()), 800u * 1200u / 200);
    }
  }
}

TEST(Decode, TransparentAreasPrintWhite) {
  // A logo on a transparent border whose colour is black, (0, 0, 0, 0): the border is paper.
  test::Rgba img(64, 32, 0, 0, 0, 0);
  img.FillRect(16, 8, 48, 24, 0, 0, 0, 255);
  img.FillRect(20, 12, 44, 20, 255, 255, 255, 255);
  const Bitmap expected = img.ExpectedInk();
  EXPECT_EQ(findEdges(expected), (Edges{8, 47, 23, 16}));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"png rgba", test::EncodePng(img, test::PngKind::Rgba8)},
      {"png rgba interlaced", test::EncodePng(img, test::PngKind::Rgba8, true)},
      {"png rgba 16", test::EncodePng(img, test::PngKind::Rgba16)},
      {"png palette + alpha", test::EncodePng(img, test::PngKind::Palette4)},
      {"png gray + alpha", test::EncodePng(img, test::PngKind::GrayAlpha8)},
      {"tiff rgba", test::EncodeTiff(img)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bitmap> got = DecodeImage(c.bytes);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(Differences(*got, expected), 0u);
    EXPECT_FALSE(got->Ink(0, 0));
    EXPECT_TRUE(got->Ink(16, 8));
  }
  // A GIF's transparent index is paper too, whatever colour the table gives it.
  test::Rgba two(8, 1, 0, 0, 0);
  two.FillRect(4, 0, 8, 1, 10, 10, 10);
  Result<Bitmap> gif = DecodeImage(test::EncodeGif(two, false, 0));
  ASSERT_TRUE(gif);
  EXPECT_EQ(*gif, test::BitmapFromDots({"00001111"}));
}

TEST(Decode, PngBombIsRefusedFromItsHeader) {
  long rssBefore = MaxRssKiB();
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{100000, 100000}, {30000, 30000}, {65535, 1025}}) {
    std::string bomb = test::PngHeaderOnly(w, h);
    ASSERT_LT(bomb.size(), 100u);
    LargestAllocation allocation;
    Result<Bitmap> got = DecodeImage(bomb);
    EXPECT_FALSE(got) << w << " x " << h;
    EXPECT_LT(allocation.Bytes(), 64u * 1024) << w << " x " << h;
  }
  EXPECT_LT(MaxRssKiB() - rssBefore, 16 * 1024);
  // Just under the cap the header passes and the missing data is what fails.
  EXPECT_FALSE(DecodeImage(test::PngHeaderOnly(8192, 8192)));
}

TEST(Decode, DamagedAndUnknownInputsFail) {
  test::Rgba label = test::ShippingLabel(200, 300);
  std::string png = test::EncodePng(label, test::PngKind::Gray8);
  std::string jpeg = test::EncodeJpeg(label, false);
  std::string gif = test::EncodeGif(label);
  std::string bmp = test::EncodeBmp(label, 24);
  std::string tiff = test::EncodeTiff(label);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "^XA^FDhello^FS^XZ"},
      {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)},
      {"png cut in half", png.substr(0, png.size() / 2)},
      {"png bad header checksum",
       [&] {
         std::string p = png;
         p[29] ^= 1;
         return p;
       }()},
      {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2)},
      {"jpeg header only", jpeg.substr(0, 200)},
      {"gif cut in half", gif.substr(0, gif.size() / 2)},
      {"bmp cut", bmp.substr(0, bmp.size() - 10)},
      {"bmp header only", bmp.substr(0, 30)},
      {"tiff cut", tiff.substr(0, 64)},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(DecodeImage(bytes)) << name;
}

TEST(Decode, CorruptedFilesNeverReadOutOfBounds) {
  // Random bytes changed in headers and data: each decode either fails or gives a bitmap of
  // the announced size; the sanitizer build turns any stray read into a failure here.
  test::Rgba label = test::ShippingLabel(64, 48);  // black and white only: fits a 4-bit palette
  const std::string files[] = {
      test::EncodePng(label, test::PngKind::Palette4),
      test::EncodePng(label, test::PngKind::Gray1, true),
      test::EncodeJpeg(label, false, 80, true),
      test::EncodeGif(label, true),
      test::EncodeBmp(label, 4),
      test::EncodeBmp(label, 32),
      test::EncodeTiff(label),
  };
  std::mt19937 rng(11);
  for (const std::string& file : files) {
    for (int round = 0; round < 300; ++round) {
      std::string bytes = file;
      int changes = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < changes; ++k) {
        // Mostly the first 64 bytes, where the sizes and offsets live.
        std::size_t at = rng() % 2 ? rng() % std::min<std::size_t>(64, bytes.size()) : rng() % bytes.size();
        bytes[at] = static_cast<char>(rng());
      }
      if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
      Result<Bitmap> got = DecodeImage(bytes);
      if (got) {
        EXPECT_LE(static_cast<std::int64_t>(got->Width()) * got->Height(), kMaxImagePixels);
      }
    }
  }
}

TEST(Decode, OversizedHeadersOfEveryFormatAreRefused) {
  // Each format announcing far more than the cap from an otherwise tiny file.
  test::Rgba tiny(1, 1);
  std::string bmp = test::EncodeBmp(tiny, 24);
  bmp[18] = bmp[22] = static_cast<char>(0x70), bmp[19] = bmp[23] = static_cast<char>(0x11), bmp[20] = bmp[24] = 1;
  std::string gif = test::EncodeGif(tiny);
  gif[6] = gif[8] = static_cast<char>(0xFF), gif[7] = gif[9] = static_cast<char>(0xFF);
  for (std::size_t i = 13; i + 9 < gif.size(); ++i) {
    if (gif[i] == ',') {  // image descriptor: make the frame as large as the screen
      gif[i + 5] = gif[i + 7] = static_cast<char>(0xFF), gif[i + 6] = gif[i + 8] = static_cast<char>(0xFF);
      break;
    }
  }
  std::string jpeg = test::EncodeJpeg(tiny, true);
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = static_cast<char>(0x9C), jpeg[i + 6] = jpeg[i + 8] = static_cast<char>(0x40);
      break;
    }
  }
  for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"bmp", bmp}, {"gif", gif}, {"jpeg", jpeg}}) {
    LargestAllocation allocation;
    Result<Bitmap> got = DecodeImage(bytes);
    ASSERT_FALSE(got) << name;
    EXPECT_NE(got.error().message.find("over the limit"), std::string::npos) << name << ": " << got.error().message;
    EXPECT_LT(allocation.Bytes(), 64u * 1024) << name;
  }
}

TEST(Decode, GifFrameOffsetLeavesUnpaintedAreaWhite) {
  test::Rgba white(4, 2, 255, 255, 255);
  std::string gif = test::EncodeGif(white);
  // Screen 6 x 3, frame at (2, 1).
  gif[6] = 6, gif[8] = 3;
  for (std::size_t i = 13; i < gif.size(); ++i) {
    if (gif[i] == ',') {
      gif[i + 1] = 2, gif[i + 3] = 1;
      break;
    }
  }
  Result<Bitmap> got = DecodeImage(gif);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, test::BitmapFromDots({"000000", "000000", "000000"}));
  // The same with a black frame: only the frame prints.
  test::Rgba black(4, 2, 0, 0, 0);
  std::string dark = test::EncodeGif(black);
  dark[6] = 6, dark[8] = 3;
  for (std::size_t i = 13; i < dark.size(); ++i) {
    if (dark[i] == ',') {
      dark[i + 1] = 2, dark[i + 3] = 1;
      break;
    }
  }
  got = DecodeImage(dark);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, test::BitmapFromDots({"000000", "001111", "001111"}));
}

}  // namespace
}  // namespace tw::zpl
