// Fields drawn from small labels: reversed fields, text blocks, escapes, character sets,
// orientation, stored graphics and the command reader.
#include <gtest/gtest.h>

#include <string>

#include "preview/draw.h"
#include "preview/preview.h"
#include "unit/preview/ink_box.h"

namespace tw::preview {
namespace {

Label Draw(const std::string& zpl, int w = 200, int h = 120) {
  auto job = Render(zpl, Options{w, h, 203});
  EXPECT_TRUE(job) << zpl;
  if (!job || job->labels.empty()) return Label{};
  return std::move(job->labels[0]);
}

int InkIn(const zpl::Bitmap& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(y1, b.Height()); ++y) {
    for (int x = std::max(0, x0); x < std::min(x1, b.Width()); ++x) n += b.Ink(x, y);
  }
  return n;
}

using test::Box;
using test::InkBox;

// Rows of ink bands: how many separate lines of text a picture holds.
int TextLines(const zpl::Bitmap& b) {
  int lines = 0;
  bool inLine = false;
  for (int y = 0; y < b.Height(); ++y) {
    bool ink = InkIn(b, 0, y, b.Width(), y + 1) > 0;
    if (ink && !inLine) ++lines;
    inLine = ink;
  }
  return lines;
}

TEST(PreviewFields, ReverseOverABox) {
  struct Case {
    const char* name;
    std::string zpl;
    int insideInk;   // dots of the 10 x 10 square at (20, 20) that print
    int outsideInk;  // dots of the 40 x 40 box around it that print, the square excluded
  };
  const Case cases[] = {
      {"box alone", "^XA^FO10,10^GB40,40,40^FS^XZ", 100, 1500},
      {"reversed square clears", "^XA^FO10,10^GB40,40,40^FS^FO20,20^FR^GB10,10,10^FS^XZ", 0, 1500},
      {"reversed square on paper prints", "^XA^FO20,20^FR^GB10,10,10^FS^XZ", 100, 0},
      {"white square clears", "^XA^FO10,10^GB40,40,40^FS^FO20,20^GB10,10,10,W^FS^XZ", 0, 1500},
      {"^FR lasts one field", "^XA^FO20,20^FR^GB10,10,10^FS^FO20,20^GB10,10,10^FS^XZ", 100, 0},
      {"^LR reverses every field", "^XA^LRY^FO10,10^GB40,40,40^FS^FO20,20^GB10,10,10^FS^XZ", 0, 1500},
      {"reversed twice prints", "^XA^FO20,20^FR^GB10,10,10^FS^FO20,20^FR^GB10,10,10^FS^XZ", 0, 0},
  };
  for (const Case& c : cases) {
    Label l = Draw(c.zpl);
    int inside = InkIn(l.picture, 20, 20, 30, 30);
    EXPECT_EQ(inside, c.insideInk) << c.name;
    EXPECT_EQ(InkIn(l.picture, 10, 10, 50, 50) - inside, c.outsideInk) << c.name;
  }
  // Reversed text over a box: its letters are holes in the box.
  Label text = Draw("^XA^FO0,0^GB200,60,60^FS^FO10,10^FR^A0N,40,40^FDHI^FS^XZ");
  Label plain = Draw("^XA^FO10,10^A0N,40,40^FDHI^FS^XZ");
  int letters = InkIn(plain.picture, 0, 0, 200, 120);
  ASSERT_GT(letters, 100);
  EXPECT_EQ(InkIn(text.picture, 0, 0, 200, 60), 200 * 60 - letters);
}

TEST(PreviewFields, BoxesCirclesAndLines) {
  Label box = Draw("^XA^FO5,5^GB30,20,3^FS^XZ");
  EXPECT_EQ(InkIn(box.picture, 0, 0, 200, 120), 30 * 20 - 24 * 14);
  Label thin = Draw("^XA^FO5,5^GB100,0,2^FS^XZ");  // a height below the border is the border
  EXPECT_EQ(InkIn(thin.picture, 0, 0, 200, 120), 200);
  Label disc = Draw("^XA^FO10,10^GC40,20^FS^XZ");
  EXPECT_NEAR(InkIn(disc.picture, 0, 0, 200, 120), 3.14159 * 20 * 20, 40);
  Label ring = Draw("^XA^FO10,10^GE60,30,2^FS^XZ");
  EXPECT_EQ(InkIn(ring.picture, 25, 18, 55, 32), 0);  // hollow inside
  Box rb = InkBox(ring.picture);
  EXPECT_EQ(rb.x0, 10);
  EXPECT_EQ(rb.x1, 70);
  Label rising = Draw("^XA^FO0,0^GD40,40,4,B,/^FS^XZ");
  EXPECT_TRUE(rising.picture.Ink(1, 39));
  EXPECT_TRUE(rising.picture.Ink(38, 0));
  EXPECT_FALSE(rising.picture.Ink(1, 0));
  Label falling = Draw("^XA^FO0,0^GD40,40,4,B,L^FS^XZ");
  EXPECT_TRUE(falling.picture.Ink(1, 0));
  EXPECT_TRUE(falling.picture.Ink(38, 39));
}

TEST(PreviewFields, BlockWrapsAndJustifies) {
  // Words 40 dots apart at most: three fit a 150-dot line, so six words take two lines.
  struct Case {
    const char* fb;
    const char* text;
    int lines;
    char edge;  // which edges of the block the ink touches: L left, R right, B both, C neither
  };
  const Case cases[] = {
      {"^FB150,3,0,L", "AAAA BBBB CCCC DDDD EEEE FFFF", 2, 'L'},
      {"^FB150,3,0,R", "AAAA BBBB", 1, 'R'},
      {"^FB150,3,0,C", "AAAA", 1, 'C'},
      {"^FB100,3,0,J", "AA BBBB CC DDDD EE", 2, 'B'},
      {"^FB150,1,0,L", "AAAA BBBB CCCC DDDD EEEE FFFF", 1, 'L'},  // lines past the count overprint
      {"^FB150,5,0,L", "AAAA\\&BBBB\\&\\&CCCC", 4, 'L'},          // \& breaks; an empty line stays
      {"^FB40,4,0,L", "ABCDEFGHIJKLMNOP", 4, 'L'},                // a long word breaks between letters
  };
  for (const Case& c : cases) {
    std::string zpl = std::string("^XA^FO20,10^A0N,24,20") + c.fb + "^FD" + c.text + "^FS^XZ";
    Label l = Draw(zpl, 300, 200);
    int lines = TextLines(l.picture);
    if (std::string_view(c.text).find("\\&\\&") != std::string_view::npos) lines += 1;  // the empty line
    EXPECT_EQ(lines, c.lines) << c.fb << " " << c.text;
    Box b = InkBox(l.picture);
    const int left = 20, right = 20 + std::stoi(c.fb + 3);
    bool touchesLeft = b.x0 <= left + 3, touchesRight = b.x1 >= right - 3;
    EXPECT_GE(b.x0, left) << c.fb;
    EXPECT_LE(b.x1, right) << c.fb;
    switch (c.edge) {
      case 'L':
        EXPECT_TRUE(touchesLeft) << c.fb << " " << c.text;
        break;
      case 'R':
        EXPECT_TRUE(touchesRight && !touchesLeft) << c.fb;
        break;
      case 'B':
        EXPECT_TRUE(touchesLeft && touchesRight) << c.fb;
        break;
      case 'C':
        EXPECT_FALSE(touchesLeft || touchesRight) << c.fb;
        EXPECT_NEAR((b.x0 + b.x1) / 2.0, (left + right) / 2.0, 3) << c.fb;
        break;
    }
  }
}

TEST(PreviewFields, TextBlockCommandWrapsLikeFieldBlocks) {
  const std::string text = "^FDAAAA BBBB CCCC DDDD EEEE FFFF GGGG^FS^XZ";
  const zpl::Bitmap block = Draw("^XA^FO20,10^A0N,24,20^FB150,2" + text, 300, 200).picture;
  EXPECT_TRUE(Draw("^XA^FO20,10^A0N,24,20^TBN,150,48" + text, 300, 200).picture == block);
  EXPECT_EQ(TextLines(block), 2);
}

TEST(PreviewFields, HexEscapesAndCharacterSets) {
  struct Case {
    const char* name;
    std::string zpl;
    std::string text;  // as drawn, UTF-8
  };
  const Case cases[] = {
      {"plain", "^XA^FO10,10^A0N,30^FDAB^FS^XZ", "AB"},
      {"escapes", "^XA^FO10,10^A0N,30^FH^FD_41_42^FS^XZ", "AB"},
      {"lower-case digits", "^XA^FO10,10^A0N,30^FH^FD_4a_4B^FS^XZ", "JK"},
      {"own indicator", "^XA^FO10,10^A0N,30^FH\\^FD\\41_42^FS^XZ", "A_42"},
      {"not an escape", "^XA^FO10,10^A0N,30^FH^FD_4G_^FS^XZ", "_4G_"},
      {"no ^FH, no escapes", "^XA^FO10,10^A0N,30^FD_41^FS^XZ", "_41"},
      {"caret escaped", "^XA^FO10,10^A0N,30^FH^FDa_5Eb^FS^XZ", "a^b"},
      {"UTF-8 under ^CI28", "^XA^CI28^FO10,10^A0N,30^FD\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80^FS^XZ", "Ä€😀"},
      {"UTF-8 bytes escaped", "^XA^CI28^FO10,10^A0N,30^FH^FD_C3_84^FS^XZ", "Ä"},
      {"broken UTF-8", "^XA^CI28^FO10,10^A0N,30^FD\xC3(\xE2\x82^FS^XZ", "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Latin-1 by default", "^XA^FO10,10^A0N,30^FD\xC4^FS^XZ", "Ä"},
      {"Windows-1252", "^XA^CI27^FO10,10^A0N,30^FD\x80^FS^XZ", "€"},
  };
  for (const Case& c : cases) {
    Label l = Draw(c.zpl);
    ASSERT_EQ(l.texts.size(), 1u) << c.name;
    EXPECT_EQ(l.texts[0].text, c.text) << c.name;
    EXPECT_GT(InkIn(l.picture, 0, 0, 200, 120), 0) << c.name;
  }
  // The same characters draw the same dots whichever way they arrived.
  EXPECT_TRUE(Draw("^XA^CI28^FO10,10^A0N,30^FD\xC3\x84^FS^XZ").picture ==
              Draw("^XA^FO10,10^A0N,30^FD\xC4^FS^XZ").picture);
  EXPECT_TRUE(Draw("^XA^FO10,10^A0N,30^FH^FD_41_42^FS^XZ").picture == Draw("^XA^FO10,10^A0N,30^FDAB^FS^XZ").picture);
  EXPECT_FALSE(Draw("^XA^FO10,10^A0N,30^FDAB^FS^XZ").picture == Draw("^XA^FO10,10^A0N,30^FDAC^FS^XZ").picture);
}

TEST(PreviewFields, OrientationTurnsTheField) {
  const std::string word = "^A0{},40,30^FDTarn^FS";
  auto crop = [](const zpl::Bitmap& b) {
    Box r = InkBox(b);
    zpl::Bitmap out(r.x1 - r.x0, r.y1 - r.y0);
    Place(out, b, -r.x0, -r.y0, Ink::kBlack);
    return out;
  };
  auto with = [&](char turn) {
    std::string zpl = "^XA^FO30,30" + word + "^XZ";
    zpl.replace(zpl.find("{}"), 2, std::string(1, turn));
    return Draw(zpl, 300, 300).picture;
  };
  zpl::Bitmap upright = crop(with('N'));
  EXPECT_TRUE(crop(with('R')) == crop(Rotate(upright, Turn::kR)));
  EXPECT_TRUE(crop(with('I')) == crop(Rotate(upright, Turn::kI)));
  EXPECT_TRUE(crop(with('B')) == crop(Rotate(upright, Turn::kB)));
  // ^FW sets the orientation of fields that give none.
  EXPECT_TRUE(Draw("^XA^FWR^FO30,30^A0,40,30^FDTarn^FS^XZ", 300, 300).picture == with('R'));
  // ^FO is the turned field's top-left corner.
  Box r = InkBox(with('R'));
  EXPECT_GE(r.x0, 30);
  EXPECT_LE(r.x0, 40);  // the descent is on the left
  EXPECT_LE(r.y0, 34);
}

TEST(PreviewFields, TypesetOriginIsTheBaseline) {
  Label l = Draw("^XA^FT20,80^A0N,40,40^FDHEH^FS^XZ");
  Box b = InkBox(l.picture);
  EXPECT_EQ(b.y1, 80);  // capitals sit on the baseline
  EXPECT_GE(b.x0, 20);
  EXPECT_LE(b.x0, 24);
  Label box = Draw("^XA^FT20,80^GB30,30,30^FS^XZ");  // graphics hang from their bottom-left corner
  Box g = InkBox(box.picture);
  EXPECT_EQ(g.y0, 50);
  EXPECT_EQ(g.y1, 80);
  Label home = Draw("^XA^LH7,9^FO3,1^GB5,5,5^FS^XZ");
  EXPECT_EQ(InkBox(home.picture).x0, 10);
  EXPECT_EQ(InkBox(home.picture).y0, 10);
}

TEST(PreviewFields, FontsAndDefaults) {
  // Font 0 takes its height in dots; a bitmap font is a whole multiple of its cell.
  Box big = InkBox(Draw("^XA^FO0,0^A0N,60,60^FDH^FS^XZ").picture);
  Box small = InkBox(Draw("^XA^FO0,0^A0N,30,30^FDH^FS^XZ").picture);
  EXPECT_NEAR(big.y1 - big.y0, 2 * (small.y1 - small.y0), 2);
  Box d1 = InkBox(Draw("^XA^FO0,0^ADN,18,10^FDHHHHHHHHHH^FS^XZ", 300).picture);
  Box d2 = InkBox(Draw("^XA^FO0,0^ADN,36,20^FDHHHHHHHHHH^FS^XZ", 300).picture);
  EXPECT_LE(d1.x1, 120);  // ten cells of 12 dots
  EXPECT_GT(d1.x1, 100);
  EXPECT_NEAR(d2.x1, 2 * d1.x1, 4);
  // ^CF sets the font of fields that name none.
  EXPECT_TRUE(Draw("^XA^CF0,40^FO5,5^FDAb^FS^XZ").picture == Draw("^XA^FO5,5^A0N,40^FDAb^FS^XZ").picture);
}

TEST(PreviewFields, StoredGraphicsAndCopies) {
  // An 8 x 2 graphic, stored before the format, recalled twice its size.
  auto job = Render("~DGR:DOT.GRF,2,1,F0\n81\n^XA^FO4,4^XGR:DOT.GRF,2,2^FS^PQ3^XZ^XA^FO0,0^XGDOT,1,1^FS^XZ",
                    Options{40, 20, 203});
  ASSERT_TRUE(job);
  ASSERT_EQ(job->labels.size(), 2u);
  const zpl::Bitmap& big = job->labels[0].picture;
  EXPECT_EQ(InkIn(big, 0, 0, 40, 20), 2 * 2 * 6);
  EXPECT_TRUE(big.Ink(4, 4) && big.Ink(11, 5) && !big.Ink(12, 4));
  EXPECT_TRUE(big.Ink(4, 6) && big.Ink(5, 7) && big.Ink(18, 7) && big.Ink(19, 6));
  EXPECT_EQ(job->labels[0].copies, 3);
  EXPECT_EQ(job->labels[1].copies, 1);
  EXPECT_EQ(InkIn(job->labels[1].picture, 0, 0, 40, 20), 6);
  Label missing = Draw("^XA^FO0,0^XGR:NONE.GRF^FS^XZ");
  EXPECT_EQ(missing.warnings, std::vector<std::string>{"^XG: no stored graphic NONE"});
}

TEST(PreviewFields, ChangedPrefixesAndUpsideDown) {
  const zpl::Bitmap want = Draw("^XA^FO10,10^GB20,10,10^FS^XZ").picture;
  EXPECT_TRUE(Draw("^XA^CC+\n+FO10,10+GB20,10,10+FS+XZ").picture == want);
  EXPECT_TRUE(Draw("~CC#\n#XA#FO10,10#GB20,10,10#FS#XZ").picture == want);
  EXPECT_TRUE(Draw("^XA^CD;^FO10;10^GB20;10;10^FS^XZ").picture == want);
  EXPECT_TRUE(Draw("^XA^FO10,\r\n10^GB20,10,10^FS^XZ").picture == want);
  EXPECT_TRUE(Draw("^XA^POI^FO10,10^GB20,10,10^FS^XZ").picture == Rotate(want, Turn::kI));
  // The size from ^PW / ^LL wins over the request's.
  Label sized = Draw("^XA^PW64^LL32^FO0,0^GB64,32,1^FS^XZ");
  EXPECT_EQ(sized.picture.Width(), 64);
  EXPECT_EQ(sized.picture.Height(), 32);
  // Commands with nothing to draw are listed, settings that change no dot are not.
  Label odd = Draw("^XA^PR4^MD10^PMY^FO0,0^FDx^FS^FN1^XZ");
  EXPECT_EQ(odd.notDrawn, (std::vector<std::string>{"^PM", "^FN"}));
  // ^LT moves the whole label.
  EXPECT_TRUE(Draw("^XA^LT5^FO10,5^GB20,10,10^FS^XZ").picture == want);
}

}  // namespace
}  // namespace tw::preview
