#include "zpl/gf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"

namespace tw::zpl {
namespace {

struct CountCase {
  std::size_t n;
  std::string_view letters;
};
constexpr CountCase kCounts[] = {{2, "H"},    {19, "Y"},    {20, "g"},   {21, "gG"},    {39, "gY"},
                                 {40, "h"},   {45, "hK"},   {399, "yY"}, {400, "z"},    {401, "zG"},
                                 {420, "zg"}, {439, "zgY"}, {800, "zz"}, {1000, "zzp"}, {1219, "zzzY"}};

TEST(RepeatCount, MatchesTheZplCountLetters) {
  for (auto [n, letters] : kCounts) EXPECT_EQ(RepeatCountLetters(n), letters) << n;
}

struct RowCase {
  std::string dots;
  std::string hex;
  std::string_view written;
};

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(GraphicField, RowsByExample) {
  const RowCase cases[] = {
      {"1111111100000000", "FF00", "HF,"},
      {"111111111111", "FFF0", "IF,"},
      {"1", "80", "8,"},
      {"0", "00", ","},
      {Repeat("10100101", 3), "A5A5A5", "A5A5A5"},
      {std::string(800, '0'), std::string(200, '0'), ","},
      {std::string(800, '1'), std::string(200, 'F'), "!"},
      {Repeat("01", 400), std::string(200, '5'), "p5"},
      {"00010010" + Repeat("10101010", 2), "12AAAA", "12JA"},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.dots);
    std::string hex = hexadecimalRow(c.dots);
    EXPECT_EQ(hex, c.hex);
    EXPECT_EQ(compress(hex, ""), c.written);
    EXPECT_EQ(compress(hex, hex), ":");
    // The packed-bit encoder writes the same bytes for the one-row picture.
    std::string fast;
    AppendGraphicFieldData(fast, test::BitmapFromDots({c.dots}));
    EXPECT_EQ(fast, c.written);
  }
}

TEST(GraphicField, TextHelpers) {
  EXPECT_EQ(stringSplit("", 8), std::vector<std::string>{});
  EXPECT_EQ(stringSplit("1111000011", 8), (std::vector<std::string>{"11110000", "11"}));
  EXPECT_EQ(rightPad2Len("11", "0", 8), "11000000");
  EXPECT_EQ(rightPad2Len("11110000", "0", 8), "11110000");
  EXPECT_EQ(rightPad2Len("111100001", "0", 8), "11110000");
  EXPECT_EQ(rightPad2Len("1", "ab", 6), "1ababa");
  EXPECT_EQ(compressTrailingZerosOrOnes("A000"), "A,");
  EXPECT_EQ(compressTrailingZerosOrOnes("0FFF"), "0!");
  EXPECT_EQ(compressTrailingZerosOrOnes("00F0F0"), "00F0F,");
  EXPECT_EQ(compressTrailingZerosOrOnes("0000"), ",");
  EXPECT_EQ(compressRepeatingCharacters("AAAAB,"), "JAB,");
  EXPECT_EQ(compressRepeatingCharacters("0"), "0");
}

TEST(GraphicField, RowsAgainstTheRowAbove) {
  // First row never ":"; equal rows are ":" even when blank or full; the comparison is on the
  // whole row, so a row that differs only in its last dot is written out.
  Bitmap image = test::BitmapFromDots({"00000000", "00000000", "11111111", "11111111", "11111110", "11111111"});
  std::string data;
  AppendGraphicFieldData(data, image);
  EXPECT_EQ(data, ",:!:FE!");
}

// Expands graphic-field data back into rows of bytes, the way a printer reads it.
std::vector<std::vector<std::uint8_t>> Expand(std::string_view data, std::size_t bytesPerRow, int rows) {
  std::vector<std::vector<std::uint8_t>> out;
  std::string hex, previous(bytesPerRow * 2, '0');
  std::size_t count = 0;
  auto finish = [&] {
    EXPECT_EQ(hex.size(), bytesPerRow * 2) << "row " << out.size();
    hex.resize(bytesPerRow * 2, '0');
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < bytesPerRow; ++i) bytes.push_back(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    out.push_back(bytes);
    previous = hex;
    hex.clear();
  };
  for (char c : data) {
    if (c >= 'G' && c <= 'Y') {
      count += c - 70;
    } else if (c >= 'g' && c <= 'z') {
      count += (c - 102) * 20;
    } else if (c == ':') {
      EXPECT_TRUE(hex.empty() && count == 0);
      hex = previous;
      finish();
    } else if (c == ',' || c == '!') {
      EXPECT_EQ(count, 0u);
      hex.append(bytesPerRow * 2 - hex.size(), c == ',' ? '0' : 'F');
      finish();
    } else {
      hex.append(count ? count : 1, c);
      count = 0;
      EXPECT_LE(hex.size(), bytesPerRow * 2);
      if (hex.size() == bytesPerRow * 2) finish();
    }
  }
  EXPECT_TRUE(hex.empty());
  EXPECT_EQ(out.size(), static_cast<std::size_t>(rows));
  return out;
}

void ExpectRoundTrip(const Bitmap& image) {
  std::string data;
  AppendGraphicFieldData(data, image);
  auto rows = Expand(data, image.Stride(), image.Height());
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(image.Height()));
  for (int y = 0; y < image.Height(); ++y) {
    ASSERT_EQ(0, std::memcmp(rows[y].data(), image.Row(y), image.Stride())) << "row " << y;
  }
}

// Same bytes as the text operations, row by row.
void ExpectSameAsText(const Bitmap& image) {
  std::string fast, text, last;
  AppendGraphicFieldData(fast, image);
  for (int y = 0; y < image.Height(); ++y) {
    std::string dots;
    for (int x = 0; x < image.Width(); ++x) dots += image.Ink(x, y) ? '1' : '0';
    std::string hex = hexadecimalRow(dots);
    text += compress(hex, last);
    last = hex;
  }
  EXPECT_EQ(fast, text);
}

TEST(GraphicField, RandomRowsRoundTripAndMatchTheTextForm) {
  std::mt19937 rng(7);
  for (int width : {1, 7, 8, 9, 63, 801, 1700}) {
    SCOPED_TRACE(width);
    Bitmap image(width, 40);
    for (int y = 0; y < image.Height(); ++y) {
      if (y % 7 == 3) {  // a copy of the row above
        std::memcpy(image.Row(y), image.Row(y - 1), image.Stride());
        continue;
      }
      // Sparse, dense and noisy rows, so digits repeat in runs of every length.
      int density = static_cast<int>(rng() % 5);
      for (int x = 0; x < width; ++x) {
        unsigned r = rng() % 100;
        bool ink = density == 0 ? r < 2 : density == 1 ? r < 98 : density == 2 ? r < 50 : (x / 37) % 2 == 0;
        image.SetInk(x, y, ink);
      }
    }
    ExpectRoundTrip(image);
    ExpectSameAsText(image);
  }
}

TEST(GraphicField, LongRunsRoundTrip) {
  // Runs of 420 digits and more, ending mid-row, at row ends and repeated over rows.
  const int width = 4000;  // 1000 digits a row
  Bitmap image(width, 12);
  auto fill = [&](int y, int from, int to) {
    for (int x = from; x < to; ++x) image.SetInk(x, y);
  };
  fill(0, 0, 1680);                                           // 420 "F" then 580 "0"
  fill(1, 4, 3204);                                           // "0", 800 "F", then zeros
  fill(2, 0, width);                                          // all "F"
  fill(3, 0, width);                                          // same again
  fill(4, 2320, width);                                       // 580 "0" then 420 "F"
  for (int x = 0; x < width; x += 2) image.SetInk(x, 5);      // 1000 "A"
  for (int x = 0; x < width - 8; x += 2) image.SetInk(x, 6);  // 998 "A" then "00"
  fill(7, 1, 1604);                                           // "7" then 400 "F", then "C" ...
  fill(8, 0, 1676);                                           // 419 "F" then "0"s
  fill(9, 0, 1684);                                           // 421 "F" then "0"s
  fill(10, 0, 3996);                                          // 999 "F" then "0"
  ExpectRoundTrip(image);
  ExpectSameAsText(image);
  std::string data;
  AppendGraphicFieldData(data, image);
  EXPECT_EQ(data.substr(0, 4), "zgF,");
}

TEST(GraphicField, ZeroWidthRowsRepeatTheEmptyRow) {
  // Rows of no dots equal the empty text they are compared with.
  std::string data;
  AppendGraphicFieldData(data, Bitmap(0, 3));
  EXPECT_EQ(data, ":::");
  EXPECT_EQ(compress(hexadecimalRow(""), ""), ":");
}

}  // namespace
}  // namespace tw::zpl
