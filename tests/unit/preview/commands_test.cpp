// Reading ZPL text into commands and their parameters.
#include "preview/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::preview {
namespace {

std::vector<std::string> Read(std::string_view text) {
  CommandReader reader(text);
  Command c;
  std::vector<std::string> out;
  while (reader.Next(c)) out.push_back((c.control ? "~" : "^") + c.name + "|" + std::string(c.args));
  return out;
}

TEST(PreviewCommands, SplitsTextIntoCommands) {
  struct Case {
    std::string text;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"^XA^FO10,20^FDa~b,c^FS^XZ", {"^XA|", "^FO|10,20", "^FD|a~b,c", "^FS|", "^XZ|"}},
      {"junk ^xa^fo1,2^xz", {"^XA|", "^FO|1,2", "^XZ|"}},
      {"^A0N,30,30^ADR^A@N,5,5,E:F.TTF", {"^A|0N,30,30", "^A|DR", "^A|@N,5,5,E:F.TTF"}},
      {"~DGR:X.GRF,2,1,FF00\n^XA", {"~DG|R:X.GRF,2,1,FF00\n", "^XA|"}},
      {"^F\nO1,2", {"^FO|1,2"}},
      {"^CC+^XA+FO1,1+XZ", {"^FO|1,1", "^XZ|"}},  // "^XA" is text once '+' is the prefix
      {"^GFB,3,3,1,^~^^FS", {"^GF|B,3,3,1,^~^", "^FS|"}},
      {"^GFB,9,9,1,ab", {"^GF|B,9,9,1,ab"}},
      {"^", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.commands) << c.text;
}

TEST(PreviewCommands, ParametersReadWithTheirDefaults) {
  Params p(" 7,+3,-5,1e3,nan,inf,x,\r\n12", ',');
  EXPECT_EQ(p.Size(), 8u);
  EXPECT_EQ(p.Int(0, -1), 7);
  EXPECT_EQ(p.Int(1, -1), 3);
  EXPECT_EQ(p.Int(2, -1, 0, 10), 0);
  EXPECT_EQ(p.Int(3, -1), 1000);
  EXPECT_EQ(p.Int(4, -1), -1);
  EXPECT_EQ(p.Int(5, -1, 0, 99), 99);
  EXPECT_EQ(p.Int(6, -1), -1);
  EXPECT_EQ(p.Int(7, -1), 12);
  EXPECT_EQ(p.Int(8, -1), -1);
  EXPECT_EQ(p.Letter(6, 'N'), 'X');
  EXPECT_EQ(p.Letter(9, 'N'), 'N');
  EXPECT_DOUBLE_EQ(p.Real(4, 2.5), 2.5);
  EXPECT_DOUBLE_EQ(Params("2.5", ',').Real(0, 0), 2.5);
}

}  // namespace
}  // namespace tw::preview
