// Barcode fields placed and turned on the label. Skipped where the program has no symbol
// encoders built in.
#include <gtest/gtest.h>

#include <string>

#include "preview/barcode.h"
#include "preview/draw.h"
#include "preview/preview.h"
#include "unit/preview/ink_box.h"

namespace tw::preview {
namespace {

using test::Box;
using test::InkBox;

zpl::Bitmap Crop(const zpl::Bitmap& b) {
  Box r = InkBox(b);
  zpl::Bitmap out(r.x1 - r.x0, r.y1 - r.y0);
  Place(out, b, -r.x0, -r.y0, Ink::kBlack);
  return out;
}

bool EncodersBuiltIn() { return RenderBarcode(BarcodeRequest{Symbology::kCode128, "A"}).has_value(); }

zpl::Bitmap Draw(const std::string& zpl) {
  auto job = Render(zpl, Options{600, 600, 203});
  EXPECT_TRUE(job);
  EXPECT_TRUE(job->labels.at(0).notDrawn.empty()) << zpl;
  return job->labels.at(0).picture;
}

TEST(PreviewSymbolFields, PlacedAtTheOriginAndTurned) {
  if (!EncodersBuiltIn()) GTEST_SKIP() << "no barcode encoders in this build";
  const char* fields[] = {"^BY2^BC{},60,N^FD>:TW12345^FS", "^BY2^BC{},60,Y^FDTW12345^FS", "^BQ{},2,4^FDQA,tarnwell^FS",
                          "^BX{},5,200^FDtarnwell^FS", "^BY3^B7{},6,3^FDtarnwell^FS"};
  for (const char* field : fields) {
    auto with = [&](char turn) {
      std::string f = field;
      f.replace(f.find("{}"), 2, std::string(1, turn));
      return "^XA^FO50,40" + f + "^XZ";
    };
    const zpl::Bitmap upright = Draw(with('N'));
    Box b = InkBox(upright);
    EXPECT_EQ(b.x0, 50) << field;
    EXPECT_GE(b.y0, 40) << field;
    EXPECT_LE(b.y0, 44) << field;
    for (Turn turn : {Turn::kR, Turn::kI, Turn::kB}) {
      const char letter = turn == Turn::kR ? 'R' : turn == Turn::kI ? 'I' : 'B';
      const zpl::Bitmap turned = Draw(with(letter));
      EXPECT_TRUE(Crop(turned) == Crop(Rotate(upright, turn))) << field << " " << letter;
      Box t = InkBox(turned);
      EXPECT_GE(t.x0, 50) << field << " " << letter;
      EXPECT_GE(t.y0, 40) << field << " " << letter;
    }
  }
  // Bars of the asked height; the interpretation line below them, or above.
  Box bars = InkBox(Draw("^XA^FO50,40^BY2^BCN,60,N^FDTW12345^FS^XZ"));
  EXPECT_EQ(bars.y1 - bars.y0, 60);
  Box below = InkBox(Draw("^XA^FO50,40^BY2^BCN,60,Y,N^FDTW12345^FS^XZ"));
  EXPECT_EQ(below.y0, 40);
  EXPECT_GT(below.y1, 100);
  Box above = InkBox(Draw("^XA^FO50,40^BY2^BCN,60,Y,Y^FDTW12345^FS^XZ"));
  EXPECT_NEAR(above.y1 - above.y0, below.y1 - below.y0, 2);  // the text's ink, not its cell
  EXPECT_GT(above.y1, 100);
  // ^FT puts the bars' bottom-left corner at the origin.
  Box typeset = InkBox(Draw("^XA^FT50,140^BY2^BCN,60,N^FDTW12345^FS^XZ"));
  EXPECT_EQ(typeset.y1, 140);
  EXPECT_EQ(typeset.x0, 50);
}

}  // namespace
}  // namespace tw::preview
