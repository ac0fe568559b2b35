#pragma once
// Barcode symbols for the label preview: the data and sizes a ZPL barcode command asks for in,
// the symbol's dots out. The symbols are encoded by zint and drawn here module by module, so every
// bar and cell is a whole number of dots, as a printer puts them down.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tw::preview {

enum class Symbology {
  kCode128,
  kCode39,
  kEan13,
  kUpcA,
  kInterleaved2of5,
  kQr,
  kDataMatrix,
  kPdf417,
  kMaxiCode,
  kAztec
};

struct BarcodeRequest {
  Symbology kind;
  std::string data;    // field data after ^FH decoding; Code 128 keeps ZPL's '>' escapes
  int module = 2;      // narrow bar / module size in dots (^BY w, or the 2D command's own size)
                       // MaxiCode, whose size is fixed in millimetres: the printer's dots per mm
  double ratio = 3.0;  // wide-to-narrow (^BY r) for Code 39 and 2 of 5
  int height = 10;     // bar height in dots for linear and stacked symbols (PDF417 row height)
  bool check_digit = false;
  char mode = 'N';                          // Code 128 ^BC mode (N, U, A, D); QR error level (H, Q, M, L) for kQr;
                                            // MaxiCode mode ('2'..'6', ^BD's first parameter)
  int columns = 0, rows = 0, security = 0;  // PDF417 / Data Matrix / Aztec, as the command gives
};

// A symbol, unrotated, at its final size in dots: row-major, one byte per dot, 1 = black.
struct BarcodeImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> dots;
  std::string human_readable;  // the interpretation line's text ("" when none)
};

// The symbol for `request`, or why it cannot be drawn (data the symbology cannot carry, sizes out
// of range). Never throws.
std::expected<BarcodeImage, std::string> RenderBarcode(const BarcodeRequest& request);

// The `module` to pass for a MaxiCode at `dpi` dots per inch.
int MaxiCodeModule(int dpi);

// The Code 128 symbol characters (values 0-106: start, data, check character, stop) that ZPL's ^BC
// prints in mode N (the subsets chosen by the '>' invocation codes, start B when none is given)
// or U (UCC case: 19 digits and a mod-10 check digit after FNC1), and the interpretation line.
struct Code128Symbol {
  std::vector<int> values;
  std::string human_readable;
};
std::expected<Code128Symbol, std::string> EncodeZplCode128(std::string_view data, char mode, bool check_digit);

// The bar and space widths in modules of Code 128 symbol character `value` (six digits, seven for
// the stop character).
std::string_view Code128Widths(int value);

// The mod-10 check digit of GS1 keys (SSCC, GTIN): weights 3 and 1 from the rightmost digit.
char Gs1CheckDigit(std::string_view digits);

}  // namespace tw::preview
