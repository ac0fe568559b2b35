#pragma once
// ZPL barcode commands (^BY and ^BC ^B3 ^BE ^BU ^B2 ^BQ ^BX ^B7 ^BD ^BO) read into symbol
// requests, and the symbol drawn with its interpretation line.

#include <optional>
#include <string>
#include <string_view>

#include "preview/barcode.h"
#include "preview/commands.h"
#include "preview/draw.h"
#include "zpl/bitmap.h"

namespace tw::preview {

// ^BY: module width, wide-to-narrow ratio and bar height for the symbols after it.
struct BarDefaults {
  int module = 2;
  double ratio = 3.0;
  int height = 10;
};
void ReadBarDefaults(const Params& p, BarDefaults& defaults);

struct SymbolField {
  std::string command;  // "^BC"
  BarcodeRequest request;
  std::optional<Turn> turn;     // when the command gives one
  bool interpretation = false;  // print the human-readable line
  bool above = false;           // ... above the symbol instead of below
};

// The symbol a barcode command asks for, or none when `name` is not a barcode command.
std::optional<SymbolField> ReadSymbolCommand(std::string_view name, const Params& p, const BarDefaults& by, int dpi);

// The symbol's dots as a picture.
zpl::Bitmap SymbolPicture(const BarcodeImage& image);

}  // namespace tw::preview
