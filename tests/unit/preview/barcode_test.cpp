#include "preview/barcode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef TW_HAVE_ZXING
#define ZX_USE_UTF8 1  // text() as UTF-8 std::string
#include <ZXing/ReadBarcode.h>
#endif

namespace tw::preview {
namespace {

BarcodeImage RenderOrFail(const BarcodeRequest& request) {
  auto image = RenderBarcode(request);
  EXPECT_TRUE(image.has_value()) << request.data << ": " << (image ? "" : image.error());
  return image ? *image : BarcodeImage{};
}

// The widths in dots of the bars and spaces along row `y`.
std::vector<int> Runs(const BarcodeImage& image, int y) {
  std::vector<int> runs;
  int x = 0;
  while (x < image.width) {
    const std::uint8_t colour = image.dots[y * image.width + x];
    int run = 0;
    while (x < image.width && image.dots[y * image.width + x] == colour) ++run, ++x;
    runs.push_back(run);
  }
  return runs;
}

TEST(Code128Subsets, InvocationCodesPickTheSymbolCharacters) {
  struct Case {
    std::string data;
    char mode;
    std::vector<int> values;  // without the check character and stop
    std::string printed;
  };
  const Case cases[] = {
      {">;123456", 'N', {105, 12, 34, 56}, "123456"},
      {"123456", 'N', {104, 17, 18, 19, 20, 21, 22}, "123456"},  // no start code: subset B
      {">:AB>5123", 'N', {104, 33, 34, 99, 12}, "AB12"},         // an unpaired digit is dropped
      {">;38D2436", 'N', {105, 38, 24, 36}, "382436"},           // a non-digit opening a pair is skipped
      {">;382D436", 'N', {105, 38, 43}, "3843"},                 // one closing a pair voids it
      {">;12>6AB>734", 'N', {105, 12, 100, 33, 34, 101, 34}, "12ABB"},
      {">93365>6b", 'N', {103, 33, 65, 100, 66}, "Ab"},  // subset A: pairs give the values
      {">:x>473y", 'N', {104, 88, 98, 73, 89}, "xy"},    // shift: one pair read in subset A
      {">:A>8B", 'N', {104, 33, 102, 34}, "AB"},
      {">:a>=b><c>0", 'N', {104, 65, 94, 66, 62, 67, 30}, "a~b^c>"},
      {">;>8>0", 'N', {105, 102, 30}, ""},
      {"0012345678901234567", 'U', {105, 102, 0, 12, 34, 56, 78, 90, 12, 34, 56, 75}, "(00)123456789012345675"},
      {"00123", 'U', {105, 102, 0, 12, 30, 0, 0, 0, 0, 0, 0, 6}, "(00)123000000000000006"},
  };
  for (const auto& c : cases) {
    auto symbol = EncodeZplCode128(c.data, c.mode, false);
    ASSERT_TRUE(symbol) << c.data << ": " << symbol.error();
    std::vector<int> values(symbol->values.begin(), symbol->values.end() - 2);
    EXPECT_EQ(values, c.values) << c.data;
    EXPECT_EQ(symbol->values.back(), 106) << c.data;
    EXPECT_EQ(symbol->human_readable, c.printed) << c.data;
  }
}

TEST(Code128Subsets, CheckDigitOptionAddsTheMod10DigitOfTheDigits) {
  auto symbol = EncodeZplCode128("1234567", 'N', true);  // 1234567 -> check digit 0
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->human_readable, "12345670");
  symbol = EncodeZplCode128(">;123456", 'N', true);  // 123456 -> 5, the last of subset C's pairs
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->human_readable, "1234565");
}

TEST(BarcodeSizes, BarsAndModulesAreWholeDotsOfTheRequestedSize) {
  // Start C, three digit pairs, check, stop: 5 x 11 + 13 modules.
  auto code128 = RenderOrFail({.kind = Symbology::kCode128, .data = ">;123456", .module = 3, .height = 40});
  EXPECT_EQ(code128.width, 68 * 3);
  EXPECT_EQ(code128.height, 40);
  for (int run : Runs(code128, 20)) EXPECT_EQ(run % 3, 0);

  // Code 39 at ratio 2.5 with 2-dot narrow bars: wide elements are 5 dots, "*A*" is
  // 3 x (6 narrow + 3 wide) + 2 gaps.
  auto code39 = RenderOrFail({.kind = Symbology::kCode39, .data = "A", .module = 2, .ratio = 2.5, .height = 30});
  EXPECT_EQ(code39.width, 3 * (6 * 2 + 3 * 5) + 2 * 2);
  for (int run : Runs(code39, 0)) EXPECT_TRUE(run == 2 || run == 5) << run;
  EXPECT_EQ(code39.human_readable, "*A*");

  auto qr = RenderOrFail({.kind = Symbology::kQr, .data = "QA,HELLO", .module = 5});
  EXPECT_EQ(qr.width, 21 * 5);  // version 1
  EXPECT_EQ(qr.height, qr.width);

  auto pdf =
      RenderOrFail({.kind = Symbology::kPdf417, .data = "PDF", .module = 2, .height = 7, .columns = 2, .rows = 6});
  EXPECT_EQ(pdf.height, 6 * 7);
  EXPECT_EQ(pdf.width, (17 * 5 + 18) * 2);  // start, left indicator, 2 data columns, right indicator, stop

  auto ean = RenderOrFail({.kind = Symbology::kEan13, .data = "590123412345", .module = 2, .height = 50});
  EXPECT_EQ(ean.width, 95 * 2);
  EXPECT_EQ(ean.human_readable, "5901234123457");

  auto maxi =
      RenderOrFail({.kind = Symbology::kMaxiCode, .data = "MAXICODE", .module = MaxiCodeModule(203), .mode = '4'});
  EXPECT_NEAR(maxi.width, 28 * 8, 8);  // about 28 mm whatever the resolution
  auto maxi300 =
      RenderOrFail({.kind = Symbology::kMaxiCode, .data = "MAXICODE", .module = MaxiCodeModule(300), .mode = '4'});
  EXPECT_NEAR(maxi300.width, 28 * 12, 12);
}

TEST(BarcodeErrors, DataTheSymbologyCannotCarryIsAnErrorValue) {
  const std::string too_long(9000, '1');
  const BarcodeRequest cases[] = {
      {.kind = Symbology::kEan13, .data = "59012341234A"},
      {.kind = Symbology::kEan13, .data = "59012341234567"},
      {.kind = Symbology::kEan13, .data = "5901234123458"},  // wrong check digit
      {.kind = Symbology::kUpcA, .data = "0360002914523"},
      {.kind = Symbology::kUpcA, .data = ""},
      {.kind = Symbology::kInterleaved2of5, .data = "12AB"},
      {.kind = Symbology::kCode39, .data = std::string(200, 'A')},
      {.kind = Symbology::kCode39, .data = "a~b"},
      {.kind = Symbology::kCode128, .data = ">:caf\xC3\xA9"},
      {.kind = Symbology::kCode128, .data = ">:tab\x09"},  // control character in subset B
      {.kind = Symbology::kCode128, .data = ">;ABC"},      // nothing left to encode in subset C
      {.kind = Symbology::kCode128, .data = "12A", .mode = 'U'},
      {.kind = Symbology::kCode128, .data = "0109501101530003", .mode = 'D'},  // no (AI)
      {.kind = Symbology::kCode128, .data = ""},
      {.kind = Symbology::kQr, .data = "QA," + std::string(7500, 'A')},
      {.kind = Symbology::kDataMatrix, .data = "DM", .columns = 13, .rows = 13},
      {.kind = Symbology::kDataMatrix, .data = std::string(200, 'x'), .columns = 10, .rows = 10},
      {.kind = Symbology::kDataMatrix, .data = "DM", .security = 140},
      {.kind = Symbology::kPdf417, .data = "PDF", .security = 9},
      {.kind = Symbology::kPdf417, .data = "PDF", .columns = 31},
      {.kind = Symbology::kMaxiCode, .data = "00284010045", .mode = '2'},
      {.kind = Symbology::kAztec, .data = "AZ", .security = 150},
      {.kind = Symbology::kAztec, .data = std::string(500, 'A'), .security = 101},
      {.kind = Symbology::kQr, .data = "QA,X", .module = 0},
      {.kind = Symbology::kQr, .data = "QA,X", .module = 1000},
      {.kind = Symbology::kCode128, .data = ">:X", .height = 0},
      {.kind = Symbology::kCode128, .data = too_long},
      {.kind = Symbology::kCode128, .data = std::string(4000, 'A'), .module = 100, .height = 30000},
  };
  for (const auto& request : cases) {
    auto image = RenderBarcode(request);
    EXPECT_FALSE(image.has_value()) << static_cast<int>(request.kind) << " " << request.data.substr(0, 40);
    if (!image) {
      EXPECT_FALSE(image.error().empty());
    }
  }
}

#ifdef TW_HAVE_ZXING

// The module sizes a label uses at 203 dpi (8 dots/mm) and at 300 dpi (12 dots/mm).
struct Resolution {
  int dpi, linear, matrix;
};
constexpr Resolution kResolutions[] = {{203, 2, 4}, {300, 3, 6}};

// A request, the text a scanner reads from it, and the symbology it reads.
struct ScanCase {
  BarcodeRequest request;
  std::string text;
  ZXing::BarcodeFormat format;
  bool upright_only = false;  // ZXing-C++ reads MaxiCode only upright and filling the picture
};

const std::vector<ScanCase>& ScanCases() {
  using enum Symbology;
  using F = ZXing::BarcodeFormat;
  static const std::vector<ScanCase> cases = {
      {{.kind = kCode128, .data = ">:Shipment 42"}, "Shipment 42", F::Code128},
      {{.kind = kCode128, .data = ">;12345678901234"}, "12345678901234", F::Code128},
      {{.kind = kCode128, .data = ">:AB>5123456>6cd>8EF"},
       "AB123456cd\x1D"
       "EF",
       F::Code128},
      {{.kind = kCode128, .data = ">944475277>6z"}, "LOT\x0Dz", F::Code128},
      {{.kind = kCode128, .data = ">;123456", .check_digit = true}, "1234565", F::Code128},
      {{.kind = kCode128, .data = "Auto 123456789 mode", .mode = 'A'}, "Auto 123456789 mode", F::Code128},
      {{.kind = kCode128, .data = "0012345678901234567", .mode = 'U'}, "00123456789012345675", F::Code128},
      {{.kind = kCode128, .data = "(01) 0950110153000 (10)ABC", .mode = 'D'},
       "0109501101530003"
       "10ABC",
       F::Code128},
      {{.kind = kCode39, .data = "CODE39 TEST"}, "CODE39 TEST", F::Code39},
      {{.kind = kCode39, .data = "ABC123", .ratio = 2.0, .check_digit = true}, "ABC123$", F::Code39},
      {{.kind = kEan13, .data = "590123412345"}, "5901234123457", F::EAN13},
      {{.kind = kEan13, .data = "4006381333931"}, "4006381333931", F::EAN13},
      {{.kind = kUpcA, .data = "03600029145"}, "036000291452", F::UPCA},
      {{.kind = kInterleaved2of5, .data = "1234567890", .ratio = 2.5}, "1234567890", F::ITF},
      {{.kind = kInterleaved2of5, .data = "12345"}, "012345", F::ITF},
      {{.kind = kInterleaved2of5, .data = "1234567", .check_digit = true}, "12345670", F::ITF},
      {{.kind = kQr, .data = "QA,https://example.test/track?id=1Z999"},
       "https://example.test/track?id=1Z999",
       F::QRCode},
      {{.kind = kQr, .data = "HM,N0123456789012"}, "0123456789012", F::QRCode},
      {{.kind = kQr, .data = "LM,B0005hello"}, "hello", F::QRCode},
      {{.kind = kQr, .data = "MM,N0123456789,A12AABB,B0007qr,code"}, "012345678912AABBqr,code", F::QRCode},
      {{.kind = kQr, .data = "D03048F,LA,012345678912AABBqrcode"}, "012345678912AABBqrcode", F::QRCode},
      {{.kind = kQr, .data = "no prefix", .mode = 'H'}, "no prefix", F::QRCode},
      {{.kind = kDataMatrix, .data = "Data Matrix ECC 200", .security = 200}, "Data Matrix ECC 200", F::DataMatrix},
      {{.kind = kDataMatrix, .data = "RECT", .columns = 48, .rows = 16}, "RECT", F::DataMatrix},
      {{.kind = kPdf417, .data = "PDF417 packing station", .height = 8, .columns = 4, .security = 2},
       "PDF417 packing station",
       F::PDF417},
      {{.kind = kPdf417, .data = "LINE 1\\&LINE 2 \\\\ END", .height = 5}, "LINE 1\r\nLINE 2 \\ END", F::PDF417},
      {{.kind = kPdf417, .data = "ROWS", .height = 6, .rows = 10}, "ROWS", F::PDF417},
      {{.kind = kMaxiCode, .data = "MaxiCode mode four", .mode = '4'}, "MaxiCode mode four", F::MaxiCode, true},
      {{.kind = kMaxiCode, .data = "002840100450000HELLO", .mode = '2'},
       "100450000\x1D"
       "840\x1D"
       "002\x1DHELLO",
       F::MaxiCode,
       true},
      {{.kind = kMaxiCode, .data = "066826B1A2C3WORLD", .mode = '3'},
       "B1A2C3\x1D"
       "826\x1D"
       "066\x1DWORLD",
       F::MaxiCode,
       true},
      // A carrier's label: the message header moves ahead of the postal code, as scanners expect.
      {{.kind = kMaxiCode,
        .data = "001840152382802[)>\x1E"
                "01\x1D"
                "961Z00004951\x1DUPSN\x1D"
                "06X610\x1D"
                "159\x1D"
                "1234567\x1D"
                "1/1\x1D\x1DY\x1D"
                "634 ALPHA DR\x1DPITTSBURGH\x1DPA\x1E\x04",
        .mode = '2'},
       "[)>\x1E"
       "01\x1D"
       "96152382802\x1D"
       "840\x1D"
       "001\x1D"
       "1Z00004951\x1DUPSN\x1D"
       "06X610\x1D"
       "159\x1D"
       "1234567\x1D"
       "1/1\x1D\x1DY\x1D"
       "634 ALPHA DR\x1DPITTSBURGH\x1DPA\x1E\x04",
       F::MaxiCode,
       true},
      {{.kind = kAztec, .data = "Aztec 0123456789"}, "Aztec 0123456789", F::Aztec},
      {{.kind = kAztec, .data = "COMPACT", .security = 104}, "COMPACT", F::Aztec},
      {{.kind = kAztec, .data = "FULL RANGE", .security = 205}, "FULL RANGE", F::Aztec},
      {{.kind = kAztec, .data = "Half error correction", .security = 50}, "Half error correction", F::Aztec},
  };
  return cases;
}

// The symbol on a white margin as a grey picture, turned clockwise by `quarter_turns`.
std::vector<std::uint8_t> Picture(const BarcodeImage& image, int margin, int quarter_turns, int& width, int& height) {
  const int w = image.width + 2 * margin, h = image.height + 2 * margin;
  const bool sideways = quarter_turns % 2 == 1;
  width = sideways ? h : w;
  height = sideways ? w : h;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height, 255);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!image.dots[y * image.width + x]) continue;
      const int px = x + margin, py = y + margin;
      int tx = px, ty = py;
      switch (quarter_turns) {
        case 1:
          tx = h - 1 - py, ty = px;
          break;
        case 2:
          tx = w - 1 - px, ty = h - 1 - py;
          break;
        case 3:
          tx = py, ty = w - 1 - px;
          break;
      }
      grey[static_cast<std::size_t>(ty) * width + tx] = 0;
    }
  }
  return grey;
}

TEST(BarcodeScans, EverySymbologyReadsBackAtBothResolutionsInEveryRotation) {
  constexpr const char* kRotations[] = {"N", "R", "I", "B"};
  for (const auto& c : ScanCases()) {
    for (const auto& resolution : kResolutions) {
      BarcodeRequest request = c.request;
      const bool linear = request.kind == Symbology::kCode128 || request.kind == Symbology::kCode39 ||
                          request.kind == Symbology::kEan13 || request.kind == Symbology::kUpcA ||
                          request.kind == Symbology::kInterleaved2of5;
      if (request.kind == Symbology::kMaxiCode) {
        request.module = MaxiCodeModule(resolution.dpi);
      } else {
        request.module = linear || request.kind == Symbology::kPdf417 ? resolution.linear : resolution.matrix;
      }
      if (linear) request.height = 25 * request.module;
      if (request.kind == Symbology::kPdf417) request.height *= request.module;
      const BarcodeImage image = RenderOrFail(request);
      if (image.width == 0) continue;
      for (int turns = 0; turns < (c.upright_only ? 1 : 4); ++turns) {
        const bool pure = request.kind == Symbology::kMaxiCode;
        int width = 0, height = 0;
        const auto grey = Picture(image, pure ? 0 : 12 * request.module, turns, width, height);
        const auto hints =
            ZXing::DecodeHints().setFormats(c.format).setTryRotate(true).setTryHarder(true).setIsPure(pure);
        const auto result = ZXing::ReadBarcode({grey.data(), width, height, ZXing::ImageFormat::Lum}, hints);
        EXPECT_TRUE(result.isValid()) << request.data << " at " << resolution.dpi << " dpi, " << kRotations[turns];
        if (result.isValid()) {
          EXPECT_EQ(result.text(), c.text) << request.data << " at " << resolution.dpi << " dpi, " << kRotations[turns];
        }
      }
    }
  }
}

#endif

}  // namespace
}  // namespace tw::preview
