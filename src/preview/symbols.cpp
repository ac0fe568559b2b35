#include "preview/symbols.h"

#include <algorithm>

namespace tw::preview {
namespace {

bool YesNo(const Params& p, std::size_t i, bool otherwise) {
  char c = p.Letter(i, otherwise ? 'Y' : 'N');
  return c == 'Y';
}

// The default size of a 2D symbol's module for the printer's resolution.
int DefaultMagnification(int dpi) { return dpi <= 150 ? 1 : dpi < 300 ? 2 : dpi < 600 ? 3 : 6; }

}  // namespace

void ReadBarDefaults(const Params& p, BarDefaults& defaults) {
  defaults.module = p.Int(0, defaults.module, 1, 10);
  defaults.ratio = std::clamp(p.Real(1, defaults.ratio), 2.0, 3.0);
  defaults.height = p.Int(2, defaults.height, 1, 32000);
}

std::optional<SymbolField> ReadSymbolCommand(std::string_view name, const Params& p, const BarDefaults& by, int dpi) {
  SymbolField f;
  f.command = "^" + std::string(name);
  BarcodeRequest& r = f.request;
  r.module = by.module;
  r.ratio = by.ratio;
  r.height = by.height;
  auto turn = [&](std::size_t i) {
    char c = p.Letter(i, '\0');
    if (c == 'N' || c == 'R' || c == 'I' || c == 'B') f.turn = TurnFromLetter(c, Turn::kN);
  };
  auto linear = [&](std::size_t heightAt, std::size_t lineAt) {
    r.height = p.Int(heightAt, by.height, 1, 32000);
    f.interpretation = YesNo(p, lineAt, true);
    f.above = YesNo(p, lineAt + 1, false);
  };
  if (name == "BC") {
    r.kind = Symbology::kCode128;
    turn(0);
    linear(1, 2);
    r.check_digit = YesNo(p, 4, false);
    r.mode = p.Letter(5, 'N');
  } else if (name == "B3") {
    r.kind = Symbology::kCode39;
    turn(0);
    r.check_digit = YesNo(p, 1, false);
    linear(2, 3);
  } else if (name == "BE") {
    r.kind = Symbology::kEan13;
    turn(0);
    linear(1, 2);
  } else if (name == "BU") {
    r.kind = Symbology::kUpcA;
    turn(0);
    linear(1, 2);
    r.check_digit = YesNo(p, 4, true);
  } else if (name == "B2") {
    r.kind = Symbology::kInterleaved2of5;
    turn(0);
    linear(1, 2);
    r.check_digit = YesNo(p, 4, false);
  } else if (name == "BQ") {
    r.kind = Symbology::kQr;
    turn(0);
    r.module = p.Int(2, DefaultMagnification(dpi), 1, 100);
    r.mode = p.Letter(3, 'Q');
  } else if (name == "BX") {
    r.kind = Symbology::kDataMatrix;
    turn(0);
    r.module = p.Int(1, by.module, 1, 100);
    r.security = p.Int(2, 0, 0, 200);
    r.columns = p.Int(3, 0, 0, 144);
    r.rows = p.Int(4, 0, 0, 144);
  } else if (name == "B7") {
    r.kind = Symbology::kPdf417;
    turn(0);
    r.security = p.Int(2, 0, 0, 8);
    r.columns = p.Int(3, 0, 0, 30);
    r.rows = p.Int(4, 0, 0, 90);
    r.height = p.Int(1, r.rows > 0 ? std::max(1, by.height / r.rows) : std::max(1, by.module * 3), 1, 32000);
  } else if (name == "BD") {
    r.kind = Symbology::kMaxiCode;
    r.mode = static_cast<char>('0' + p.Int(0, 2, 2, 6));
    r.module = std::max(1, (dpi * 10 + 127) / 254);  // a MaxiCode's size is fixed in millimetres
  } else if (name == "BO") {
    r.kind = Symbology::kAztec;
    turn(0);
    r.module = p.Int(1, DefaultMagnification(dpi), 1, 100);
    r.security = p.Int(3, 0, 0, 300);
  } else {
    return std::nullopt;
  }
  return f;
}

zpl::Bitmap SymbolPicture(const BarcodeImage& image) {
  const int w = std::max(0, image.width), h = std::max(0, image.height);
  if (image.dots.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) return zpl::Bitmap();
  zpl::Bitmap out(w, h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = image.dots.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x) {
      if (row[x]) out.SetInk(x, y);
    }
  }
  return out;
}

}  // namespace tw::preview
