#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ghostscript/pbm_reader.h"

namespace tw::ghostscript {
namespace {

using ::testing::HasSubstr;

struct Outcome {
  std::vector<zpl::Bitmap> pages;
  std::string error;  // "" when the whole stream was read without fault
};

// Feeds the stream in pieces of `piece` bytes, so headers and rasters get split at every place.
Outcome Read(std::string_view stream, size_t piece) {
  Outcome out;
  PbmReader reader([&](zpl::Bitmap page) { out.pages.push_back(std::move(page)); });
  for (size_t at = 0; at < stream.size(); at += piece) {
    if (auto r = reader.Feed(stream.substr(at, piece)); !r) {
      out.error = r.error().what();
      return out;
    }
  }
  if (auto r = reader.Finish(); !r) out.error = r.error().what();
  EXPECT_EQ(reader.Pages(), static_cast<int>(out.pages.size()));
  return out;
}

zpl::Bitmap Page(int width, int height, std::string_view rows) {
  return zpl::Bitmap::FromPackedRows(width, height, reinterpret_cast<const std::uint8_t*>(rows.data()),
                                     (static_cast<size_t>(width) + 7) / 8);
}

constexpr size_t kPieces[] = {1, 2, 3, 5, 7, 64, 1 << 20};

TEST(PbmReader, PagesArriveWholeInOrderHoweverTheStreamIsCut) {
  // Two pages: 10 x 2 (two bytes a row, padding bits set to show they are cleared) and 3 x 3.
  const std::string first("\xC0\xFF\x80\x40", 4), second("\xA0\x40\xE0", 3);
  struct Case {
    std::string name, stream;
  };
  const Case cases[] = {
      {"plain", "P4\n10 2\n" + first + "P4\n3 3\n" + second},
      {"comment lines between every field",
       "P4\n# made by a renderer\n10# width\n  # more\n2\n" + first + "P4 #c\n3\t3 " + second},
      {"raster bytes that look like a header", "P4\n10 2\n" + std::string("P4\n#") + "P4\n3 3\n" + second},
      {"blank lines between pages", "P4\n10 2\n" + first + "\n\nP4\n3 3\n" + second},
      {"CR LF line ends", "P4\r\n# c\r\n10 2\n" + first + "P4\r\n3 3\r" + second},
  };
  for (const auto& c : cases) {
    for (size_t piece : kPieces) {
      Outcome out = Read(c.stream, piece);
      ASSERT_EQ(out.error, "") << c.name << " / " << piece;
      ASSERT_EQ(out.pages.size(), 2u) << c.name << " / " << piece;
      if (c.name != "raster bytes that look like a header") {
        EXPECT_EQ(out.pages[0], Page(10, 2, "\xC0\xC0\x80\x40")) << c.name << " / " << piece;
      }
      EXPECT_EQ(out.pages[1], Page(3, 3, "\xA0\x40\xE0")) << c.name << " / " << piece;
    }
  }
}

TEST(PbmReader, BrokenStreamsFailWithTheReasonAndKeepThePagesBefore) {
  const std::string page1 = "P4\n8 1\n\xFF";
  struct Case {
    std::string name, stream, error;
    size_t pagesBefore;
  };
  const Case cases[] = {
      {"empty stream", "", "", 0},
      {"truncated raster", page1 + "P4\n8 4\n\x01\x02", "page 2: truncated after 2 of 4 bytes", 1},
      {"truncated header", page1 + "P4\n8", "page 2: truncated header", 1},
      {"plain text instead of a page", "Error: /undefined in foo\n", "page 1: not a raw PBM page", 0},
      {"ASCII PBM", "P1\n1 1\n1\n", "page 1: not a raw PBM page", 0},
      {"P4 run into a digit", "P48 1\n\xFF", "page 1: not a raw PBM page", 0},
      {"size is not a number", "P4\n8 x\n", "page 1: bad page size in header", 0},
      {"negative size", "P4\n-8 1\n", "page 1: bad page size in header", 0},
      {"no blank after the height", page1 + "P4\n8 1#\n\xFF", "page 2: bad page size in header", 1},
      {"zero width", "P4\n0 5\n", "page 1: page of no size", 0},
      {"side beyond any label", "P4\n65536 1\n", "page 1: page too large", 0},
      {"number too long to hold", "P4\n99999999999999999999999 1\n", "page 1: page too large", 0},
      {"area beyond any label", "P4\n65535 65535\n", "page 1: page too large", 0},
      {"endless comment", "P4\n#" + std::string(5000, 'c'), "page 1: header too long", 0},
  };
  for (const auto& c : cases) {
    for (size_t piece : kPieces) {
      Outcome out = Read(c.stream, piece);
      EXPECT_EQ(out.error, c.error) << c.name << " / " << piece;
      EXPECT_EQ(out.pages.size(), c.pagesBefore) << c.name << " / " << piece;
    }
  }
}

TEST(PbmReader, TakesNothingAfterAFailure) {
  PbmReader reader([](zpl::Bitmap) { ADD_FAILURE() << "page after a failure"; });
  ASSERT_FALSE(reader.Feed("P5\n"));
  auto r = reader.Feed("P4\n8 1\n\xFF");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().what(), HasSubstr("failed"));
}

}  // namespace
}  // namespace tw::ghostscript
