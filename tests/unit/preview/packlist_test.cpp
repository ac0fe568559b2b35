// The packing slip drawn: every text lands inside the box its field gives it.
#include "zpl/packlist.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "preview/preview.h"

namespace tw::preview {
namespace {

zpl::PackList Slip() {
  zpl::PackList p;
  p.OrderNumber = "100234-A";
  p.Date = "2026-12-14";
  p.User = "packer^7";
  p.ShipDate = "2026-12-15";
  p.ShippingCost = 4.95;
  p.Tax = 1.2;
  p.Discounts = 2;
  p.ShipperAddress = {"Tarnwell Goods", "1 Quay Street", "Unit 4", "Bristol", "UK", "BS1 4DJ"};
  p.ToAddress = {"Ada Lovelace", "12 St James's Square", "", "London", "UK", "SW1Y 4JH"};
  p.Items = {{"SKU-1", "Blue mug", 8.5, 2},
             {"SKU-22~X", "A description long enough to wrap onto a second row of the slip", 19.99, 1},
             {"WWWWWWWWWW", "MMMMMMMMMMMMMMMMMMMMMMMMMM", 1234.5, 10}};
  p.CustomFields = {{"Gift", "yes"}, {"Ref", "A/77"}};
  return p;
}

TEST(PreviewPackList, EveryTextStaysInsideItsField) {
  const std::string zpl = Slip().Generate();
  auto job = Render(zpl);
  ASSERT_TRUE(job);
  ASSERT_EQ(job->labels.size(), 1u);
  const Label& label = job->labels[0];
  EXPECT_TRUE(label.warnings.empty()) << label.warnings[0];
  EXPECT_TRUE(label.notDrawn.empty()) << label.notDrawn[0];
  const int w = label.picture.Width(), h = label.picture.Height();
  ASSERT_EQ(w, 800);

  // Font D is 18 dots high in cells 12 dots wide; the slip's home is 20 dots down and the whole
  // label prints upside down (^POI).
  const std::regex field(R"(\^FO(\d+),(\d+)\^AdN,\d+,\d+\^FWN\^FH(?:\^FB(\d+),,,R,)?\^FD([^^]*)\^FS)");
  std::size_t n = 0;
  for (auto it = std::sregex_iterator(zpl.begin(), zpl.end(), field); it != std::sregex_iterator(); ++it, ++n) {
    const std::smatch& m = *it;
    ASSERT_LT(n, label.texts.size());
    const DrawnText& t = label.texts[n];
    std::string text = m[4];
    for (auto [from, to] : {std::pair{"_5E", "^"}, std::pair{"_7E", "~"}}) {
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 3, to);
    }
    EXPECT_EQ(t.text, text);
    if (text.find_first_not_of(' ') == std::string::npos) continue;  // no ink
    const int x = std::stoi(m[1]), y = std::stoi(m[2]) + 20;
    const bool block = m[3].matched;
    const int right = block ? x + std::stoi(m[3]) : x + 12 * static_cast<int>(text.size());
    // The box on the upright label, then turned with it.
    const int bx0 = w - right, bx1 = w - x, by0 = h - (y + 18), by1 = h - y;
    EXPECT_GE(t.x0, bx0) << text;
    EXPECT_LE(t.x1, bx1) << text;
    EXPECT_GE(t.y0, by0) << text;
    EXPECT_LE(t.y1, by1) << text;
    EXPECT_GT(t.x1 - t.x0, 0) << text;
    if (block) {
      EXPECT_LE(t.x0, bx0 + 12) << "right-aligned " << text;  // flush with the right edge
    }
  }
  EXPECT_EQ(n, label.texts.size());
  EXPECT_GT(n, 40u);
}

}  // namespace
}  // namespace tw::preview
