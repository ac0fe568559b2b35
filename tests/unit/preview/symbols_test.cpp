// Barcode commands read into the requests the symbol encoder gets.
#include "preview/symbols.h"

#include <gtest/gtest.h>

namespace tw::preview {
namespace {

TEST(PreviewSymbols, CommandsBecomeRequests) {
  struct Case {
    const char* name;
    const char* args;
    Symbology kind;
    int module, height;
    char mode;
    bool check, line, above;
    std::optional<Turn> turn;
  };
  const BarDefaults by{3, 2.5, 80};
  const Case cases[] = {
      {"BC", "N,100,Y,N,N,A", Symbology::kCode128, 3, 100, 'A', false, true, false, Turn::kN},
      {"BC", "", Symbology::kCode128, 3, 80, 'N', false, true, false, std::nullopt},
      {"BC", "R,,N", Symbology::kCode128, 3, 80, 'N', false, false, false, Turn::kR},
      {"B3", "B,Y,60,N,Y", Symbology::kCode39, 3, 60, 'N', true, false, true, Turn::kB},
      {"BE", "I,70", Symbology::kEan13, 3, 70, 'N', false, true, false, Turn::kI},
      {"BU", "N,70,Y,N", Symbology::kUpcA, 3, 70, 'N', true, true, false, Turn::kN},
      {"B2", "N,50,N,N,Y", Symbology::kInterleaved2of5, 3, 50, 'N', true, false, false, Turn::kN},
      {"BQ", "N,2,5,H", Symbology::kQr, 5, 80, 'H', false, false, false, Turn::kN},
      {"BQ", "", Symbology::kQr, 2, 80, 'Q', false, false, false, std::nullopt},
      {"BX", "N,6,200", Symbology::kDataMatrix, 6, 80, 'N', false, false, false, Turn::kN},
      {"B7", "N,8,5,4", Symbology::kPdf417, 3, 8, 'N', false, false, false, Turn::kN},
      {"BD", "3", Symbology::kMaxiCode, 8, 80, '3', false, false, false, std::nullopt},
      {"BO", "R,4,N,23", Symbology::kAztec, 4, 80, 'N', false, false, false, Turn::kR},
  };
  for (const Case& c : cases) {
    auto s = ReadSymbolCommand(c.name, Params(c.args, ','), by, 203);
    ASSERT_TRUE(s) << c.name;
    const std::string where = std::string(c.name) + c.args;
    EXPECT_EQ(s->command, std::string("^") + c.name);
    EXPECT_EQ(s->request.kind, c.kind) << where;
    EXPECT_EQ(s->request.module, c.module) << where;
    EXPECT_EQ(s->request.height, c.height) << where;
    EXPECT_EQ(s->request.mode, c.mode) << where;
    EXPECT_EQ(s->request.check_digit, c.check) << where;
    EXPECT_EQ(s->interpretation, c.line) << where;
    EXPECT_EQ(s->above, c.above) << where;
    EXPECT_EQ(s->turn, c.turn) << where;
    EXPECT_DOUBLE_EQ(s->request.ratio, 2.5) << where;
  }
  auto pdf = ReadSymbolCommand("B7", Params("N,8,5,4,12", ','), by, 203);
  EXPECT_EQ(pdf->request.security, 5);
  EXPECT_EQ(pdf->request.columns, 4);
  EXPECT_EQ(pdf->request.rows, 12);
  auto dm = ReadSymbolCommand("BX", Params("N,6,200,22,22", ','), by, 300);
  EXPECT_EQ(dm->request.security, 200);
  EXPECT_EQ(dm->request.columns, 22);
  EXPECT_EQ(ReadSymbolCommand("BQ", Params("", ','), by, 300)->request.module, 3);
  EXPECT_FALSE(ReadSymbolCommand("GB", Params("", ','), by, 203));
}

TEST(PreviewSymbols, BarDefaultsKeepTheirRanges) {
  BarDefaults d;
  ReadBarDefaults(Params("4,2.0,120", ','), d);
  EXPECT_EQ(d.module, 4);
  EXPECT_DOUBLE_EQ(d.ratio, 2.0);
  EXPECT_EQ(d.height, 120);
  ReadBarDefaults(Params("99,9", ','), d);
  EXPECT_EQ(d.module, 10);
  EXPECT_DOUBLE_EQ(d.ratio, 3.0);
  EXPECT_EQ(d.height, 120);
}

}  // namespace
}  // namespace tw::preview
