// Barcode symbols through zint: each command's data mapped to zint's input, the encoded module
// matrix read back and drawn at whole dots per module (zint's own raster scaling rounds bar
// widths its own way, which a printer does not).
#include "preview/barcode.h"

#include <fmt/format.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tw::preview {
namespace {

using Result = std::expected<BarcodeImage, std::string>;
struct SymbolDeleter {
  void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

// Bounds that keep a hostile request from asking for an image of gigabytes.
constexpr int kMaxModule = 100;
constexpr int kMaxHeight = 32000;
constexpr long long kMaxDots = 64LL * 1024 * 1024;
constexpr std::size_t kMaxData = 8000;

std::expected<void, std::string> Encode(Symbol& symbol, std::string_view data);
bool ModuleSet(const zint_symbol& symbol, int row, int column);
Result Blank(long long width, long long height);
Result DrawLinear(const zint_symbol& symbol, const BarcodeRequest& request, bool two_widths);
Result DrawCode128(const Code128Symbol& code, const BarcodeRequest& request);
Result DrawMatrix(const zint_symbol& symbol, int module_width, int row_height);
Result DrawMaxiCode(zint_symbol& symbol, int dots_per_mm);
Result Code128(const BarcodeRequest& request);
Result Code39(const BarcodeRequest& request);
Result EanUpc(const BarcodeRequest& request, std::size_t digits);
Result Interleaved2of5(const BarcodeRequest& request);
Result Qr(const BarcodeRequest& request);
Result DataMatrix(const BarcodeRequest& request);
Result Pdf417(const BarcodeRequest& request);
Result MaxiCode(const BarcodeRequest& request);
Result Aztec(const BarcodeRequest& request);

Symbol NewSymbol(int symbology) {
  Symbol symbol(ZBarcode_Create());
  if (symbol) {
    symbol->symbology = symbology;
    symbol->input_mode = DATA_MODE;
    symbol->show_hrt = 0;
  }
  return symbol;
}

// Encodes `data` (bytes as they are) into `symbol`; zint's warnings (a size it had to enlarge)
// still give a symbol.
std::expected<void, std::string> Encode(Symbol& symbol, std::string_view data) {
  if (!symbol) return std::unexpected(std::string("out of memory"));
  if (data.empty()) return std::unexpected(std::string("no data for the barcode"));
  const int rc =
      ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  if (rc >= ZINT_ERROR) {
    // zint's messages start with a reference number ("nnn: "), which means nothing to a user.
    std::string_view text(symbol->errtxt);
    if (auto colon = text.find(": "); colon != std::string_view::npos && colon <= 4) text.remove_prefix(colon + 2);
    return std::unexpected(std::string(text));
  }
  if (symbol->rows <= 0 || symbol->width <= 0) return std::unexpected(std::string("the barcode came out empty"));
  return {};
}

bool ModuleSet(const zint_symbol& symbol, int row, int column) {
  return (symbol.encoded_data[row][column >> 3] >> (column & 7)) & 1;
}

Result Blank(long long width, long long height) {
  if (width <= 0 || height <= 0 || width * height > kMaxDots) {
    return std::unexpected(fmt::format("a {} x {} dot barcode is too large", width, height));
  }
  BarcodeImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.dots.assign(static_cast<std::size_t>(width * height), 0);
  return image;
}

void FillColumns(BarcodeImage& image, int x0, int x1) {
  for (int y = 0; y < image.height; ++y) {
    std::fill_n(image.dots.begin() + static_cast<std::ptrdiff_t>(y) * image.width + x0, x1 - x0, 1);
  }
}

// Draws runs of bars and spaces given in modules; with `two_widths` a run of more than one module
// is a wide element of ^BY's ratio (zint draws them three modules wide).
Result DrawRuns(const std::vector<int>& runs, const BarcodeRequest& request, bool two_widths) {
  const double ratio = std::clamp(request.ratio, 2.0, 3.0);
  const int wide = static_cast<int>(std::floor(request.module * ratio + 1e-9));
  long long width = 0;
  for (int run : runs)
    width += two_widths ? (run > 1 ? wide : request.module) : static_cast<long long>(run) * request.module;
  auto image = Blank(width, request.height);
  if (!image) return image;
  int x = 0;
  bool bar = true;
  for (int run : runs) {
    const int w = two_widths ? (run > 1 ? wide : request.module) : run * request.module;
    if (bar) FillColumns(*image, x, x + w);
    x += w;
    bar = !bar;
  }
  return image;
}

Result DrawLinear(const zint_symbol& symbol, const BarcodeRequest& request, bool two_widths) {
  std::vector<int> runs;
  int column = 0;
  while (column < symbol.width && !ModuleSet(symbol, 0, column)) ++column;  // no quiet zone
  for (bool dark = true; column < symbol.width; dark = !dark) {
    int run = 0;
    while (column < symbol.width && ModuleSet(symbol, 0, column) == dark) ++run, ++column;
    runs.push_back(run);
  }
  if (!runs.empty() && runs.size() % 2 == 0) runs.pop_back();  // a trailing space
  auto image = DrawRuns(runs, request, two_widths);
  if (image) image->human_readable = reinterpret_cast<const char*>(symbol.text);
  return image;
}

Result DrawCode128(const Code128Symbol& code, const BarcodeRequest& request) {
  std::vector<int> runs;
  for (int value : code.values) {
    for (char w : Code128Widths(value)) runs.push_back(w - '0');
  }
  auto image = DrawRuns(runs, request, false);
  if (image) image->human_readable = code.human_readable;
  return image;
}

Result DrawMatrix(const zint_symbol& symbol, int module_width, int row_height) {
  auto image =
      Blank(static_cast<long long>(symbol.width) * module_width, static_cast<long long>(symbol.rows) * row_height);
  if (!image) return image;
  for (int row = 0; row < symbol.rows; ++row) {
    std::uint8_t* first = image->dots.data() + static_cast<std::ptrdiff_t>(row) * row_height * image->width;
    for (int column = 0; column < symbol.width; ++column) {
      if (ModuleSet(symbol, row, column)) std::fill_n(first + column * module_width, module_width, 1);
    }
    for (int y = 1; y < row_height; ++y) std::copy_n(first, image->width, first + y * image->width);
  }
  return image;
}

// MaxiCode's hexagons and bullseye, from zint's geometry (hexagons two units apart, flat sides
// left and right) scaled to the symbol's nominal 28 mm width and filled where a dot's centre falls.
Result DrawMaxiCode(zint_symbol& symbol, int dots_per_mm) {
  if (ZBarcode_Buffer_Vector(&symbol, 0) >= ZINT_ERROR || !symbol.vector) {
    return std::unexpected(std::string("MaxiCode could not be laid out"));
  }
  constexpr double kHexagonPitchMm = 0.93;
  const double scale = dots_per_mm * kHexagonPitchMm / 2.0;
  auto image = Blank(std::lround(symbol.vector->width * scale), std::lround(symbol.vector->height * scale));
  if (!image) return image;
  auto set = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < image->width && y < image->height) {
      image->dots[static_cast<std::size_t>(y) * image->width + x] = 1;
    }
  };
  for (const zint_vector_hexagon* h = symbol.vector->hexagons; h; h = h->next) {
    const double inner = h->diameter / 2.0, outer = h->diameter / std::sqrt(3.0);
    const int x0 = static_cast<int>(std::floor((h->x - inner) * scale)),
              x1 = static_cast<int>(std::ceil((h->x + inner) * scale));
    const int y0 = static_cast<int>(std::floor((h->y - outer) * scale)),
              y1 = static_cast<int>(std::ceil((h->y + outer) * scale));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double dx = std::abs((x + 0.5) / scale - h->x), dy = std::abs((y + 0.5) / scale - h->y);
        if (dx <= inner && dy <= outer - dx / std::sqrt(3.0)) set(x, y);
      }
    }
  }
  for (const zint_vector_circle* c = symbol.vector->circles; c; c = c->next) {
    if (c->colour != 0) continue;
    const double r_in = c->width > 0 ? (c->diameter - c->width) / 2.0 : 0.0;
    const double r_out = c->width > 0 ? (c->diameter + c->width) / 2.0 : c->diameter / 2.0;
    const int x0 = static_cast<int>(std::floor((c->x - r_out) * scale)),
              x1 = static_cast<int>(std::ceil((c->x + r_out) * scale));
    const int y0 = static_cast<int>(std::floor((c->y - r_out) * scale)),
              y1 = static_cast<int>(std::ceil((c->y + r_out) * scale));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double d = std::hypot((x + 0.5) / scale - c->x, (y + 0.5) / scale - c->y);
        if (d >= r_in && d <= r_out) set(x, y);
      }
    }
  }
  return image;
}

bool AllDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Mode D (GS1): "(AI)data" groups, spaces ignored; the check digit of an SSCC or GTIN is added
// when the data leaves it out.
Result Gs1Code128(const BarcodeRequest& request) {
  std::string data;
  for (char c : request.data) {
    if (c != ' ') data += c;
  }
  if (data.empty() || data[0] != '(') return std::unexpected(std::string("Code 128 mode D takes (AI)data groups"));
  std::string with_checks;
  for (std::size_t i = 0; i < data.size();) {
    const std::size_t close = data.find(')', i), next = data.find('(', close == std::string::npos ? i : close);
    if (data[i] != '(' || close == std::string::npos)
      return std::unexpected(std::string("unclosed (AI) in Code 128 mode D"));
    const std::string ai = data.substr(i + 1, close - i - 1);
    std::string value = data.substr(close + 1, (next == std::string::npos ? data.size() : next) - close - 1);
    if (AllDigits(value) &&
        ((ai == "00" && value.size() == 17) || ((ai == "01" || ai == "02") && value.size() == 13))) {
      value += Gs1CheckDigit(value);
    }
    with_checks += "(" + ai + ")" + value;
    i = next == std::string::npos ? data.size() : next;
  }
  Symbol symbol = NewSymbol(BARCODE_GS1_128);
  if (symbol) symbol->input_mode = GS1_MODE | GS1PARENS_MODE | GS1NOCHECK_MODE;
  if (auto ok = Encode(symbol, with_checks); !ok) return std::unexpected(ok.error());
  return DrawLinear(*symbol, request, false);
}

Result Code128(const BarcodeRequest& request) {
  if (request.mode == 'D') return Gs1Code128(request);
  if (request.mode == 'A') {
    // Automatic mode: the printer picks the subsets, as zint does; the data is plain text.
    Symbol symbol = NewSymbol(BARCODE_CODE128);
    if (auto ok = Encode(symbol, request.data); !ok) return std::unexpected(ok.error());
    return DrawLinear(*symbol, request, false);
  }
  auto code = EncodeZplCode128(request.data, request.mode, request.check_digit);
  if (!code) return std::unexpected(code.error());
  return DrawCode128(*code, request);
}

Result Code39(const BarcodeRequest& request) {
  Symbol symbol = NewSymbol(BARCODE_CODE39);
  if (symbol && request.check_digit) symbol->option_2 = 1;
  if (auto ok = Encode(symbol, request.data); !ok) return std::unexpected(ok.error());
  return DrawLinear(*symbol, request, true);
}

// EAN-13 (12 digits) and UPC-A (11 digits): shorter data is filled with leading zeros and the
// check digit computed; data with its check digit already must carry the right one.
Result EanUpc(const BarcodeRequest& request, std::size_t digits) {
  const char* name = digits == 12 ? "EAN-13" : "UPC-A";
  if (!AllDigits(request.data)) return std::unexpected(fmt::format("{} takes digits only", name));
  if (request.data.size() > digits + 1) return std::unexpected(fmt::format("{} takes {} digits", name, digits));
  const bool with_check = request.data.size() == digits + 1;
  Symbol symbol = NewSymbol(digits == 12 ? (with_check ? BARCODE_EANX_CHK : BARCODE_EANX)
                                         : (with_check ? BARCODE_UPCA_CHK : BARCODE_UPCA));
  std::string data = request.data;
  if (data.size() < digits) data.insert(0, digits - data.size(), '0');
  if (auto ok = Encode(symbol, data); !ok) return std::unexpected(ok.error());
  return DrawLinear(*symbol, request, false);
}

// An odd count of digits (with the check digit, if any) gets a leading zero.
Result Interleaved2of5(const BarcodeRequest& request) {
  if (!AllDigits(request.data)) return std::unexpected(std::string("Interleaved 2 of 5 takes digits only"));
  Symbol symbol = NewSymbol(BARCODE_C25INTER);
  if (symbol && request.check_digit) symbol->option_2 = 1;
  if (auto ok = Encode(symbol, request.data); !ok) return std::unexpected(ok.error());
  return DrawLinear(*symbol, request, true);
}

// ^BQ's field data: an optional structured-append header ("D", symbol number, count, parity,
// ","), then the error correction level and input mode ("QA," or "MM,"). Manual input is a list
// of comma-separated segments, each opening with its character mode: N, A, K, or B and a
// four-digit byte count (those bytes may hold commas). zint picks the modes itself; the data
// is the same.
struct QrField {
  char level = 0;
  int index = 0, count = 0;
  std::string data;
};
QrField ParseQrField(std::string_view field) {
  QrField out;
  auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
  if (field.size() >= 8 && field[0] == 'D' && digits(field.substr(1, 4)) && field[7] == ',') {
    out.index = std::stoi(std::string(field.substr(1, 2)));
    out.count = std::stoi(std::string(field.substr(3, 2)));
    field.remove_prefix(8);
  }
  const std::size_t comma = field.find(',');
  if (comma == std::string_view::npos || comma > 2) {
    out.data = field;
    return out;
  }
  std::string_view head = field.substr(0, comma);
  if (!head.empty() && (head[0] == 'H' || head[0] == 'Q' || head[0] == 'M' || head[0] == 'L')) {
    out.level = head[0];
    head.remove_prefix(1);
  }
  if (!head.empty() && head != "A" && head != "M") {
    out.level = 0;
    out.data = field;
    return out;
  }
  field.remove_prefix(comma + 1);
  if (head != "M") {
    out.data = field;
    return out;
  }
  while (!field.empty()) {
    if (field[0] == 'B' && field.size() >= 5 && digits(field.substr(1, 4))) {
      const std::size_t count = std::stoul(std::string(field.substr(1, 4)));
      out.data.append(field.substr(5, count));
      field.remove_prefix(std::min(field.size(), 5 + count));
    } else {
      if (field[0] == 'N' || field[0] == 'A' || field[0] == 'K') field.remove_prefix(1);
      const std::size_t end = field.find(',');
      out.data.append(field.substr(0, end));
      field.remove_prefix(end == std::string_view::npos ? field.size() : end);
    }
    if (!field.empty() && field[0] == ',') field.remove_prefix(1);
  }
  return out;
}

// The level in the field data wins over ^BQ's own; an unknown level is M.
Result Qr(const BarcodeRequest& request) {
  const QrField field = ParseQrField(request.data);
  static constexpr std::string_view kLevels = "LMQH";
  const char level = field.level ? field.level : request.mode;
  Symbol symbol = NewSymbol(BARCODE_QRCODE);
  if (!symbol) return std::unexpected(std::string("out of memory"));
  symbol->option_1 = static_cast<int>(kLevels.find(kLevels.find(level) == std::string_view::npos ? 'M' : level)) + 1;
  if (field.count >= 2 && field.count <= 16 && field.index >= 1 && field.index <= field.count) {
    symbol->structapp.index = field.index;
    symbol->structapp.count = field.count;
  }
  if (auto ok = Encode(symbol, field.data); !ok) return std::unexpected(ok.error());
  return DrawMatrix(*symbol, request.module, request.module);
}

// ^BX with quality 200 (ECC 200): columns and rows pick the size, else the smallest square fits.
Result DataMatrix(const BarcodeRequest& request) {
  if (request.security != 0 && request.security != 200) {
    return std::unexpected(fmt::format("Data Matrix quality {} is not drawn (ECC 200 only)", request.security));
  }
  // zint's size numbers for ECC 200's rows x columns, in its order.
  static constexpr std::array<std::pair<int, int>, 30> kSizes = {
      {{10, 10},   {12, 12},   {14, 14},   {16, 16},   {18, 18}, {20, 20}, {22, 22}, {24, 24}, {26, 26}, {32, 32},
       {36, 36},   {40, 40},   {44, 44},   {48, 48},   {52, 52}, {64, 64}, {72, 72}, {80, 80}, {88, 88}, {96, 96},
       {104, 104}, {120, 120}, {132, 132}, {144, 144}, {8, 18},  {8, 32},  {12, 26}, {12, 36}, {16, 36}, {16, 48}}};
  Symbol symbol = NewSymbol(BARCODE_DATAMATRIX);
  if (!symbol) return std::unexpected(std::string("out of memory"));
  symbol->option_3 = DM_SQUARE;
  if (request.columns > 0 || request.rows > 0) {
    auto size = std::find(kSizes.begin(), kSizes.end(), std::pair{request.rows, request.columns});
    if (size == kSizes.end()) {
      return std::unexpected(fmt::format("Data Matrix has no {} x {} size", request.rows, request.columns));
    }
    symbol->option_2 = static_cast<int>(size - kSizes.begin()) + 1;
    symbol->option_3 = 0;
  }
  if (auto ok = Encode(symbol, request.data); !ok) return std::unexpected(ok.error());
  return DrawMatrix(*symbol, request.module, request.module);
}

// ^B7: security level 0-8, 1-30 data columns, 3-90 rows (0: zint picks); `height` is the row
// height in dots (^B7's h times the module).
Result Pdf417(const BarcodeRequest& request) {
  if (request.security < 0 || request.security > 8)
    return std::unexpected(std::string("PDF417 security level is 0 to 8"));
  if (request.columns < 0 || request.columns > 30) return std::unexpected(std::string("PDF417 has 1 to 30 columns"));
  if (request.rows != 0 && (request.rows < 3 || request.rows > 90)) {
    return std::unexpected(std::string("PDF417 has 3 to 90 rows"));
  }
  Symbol symbol = NewSymbol(BARCODE_PDF417);
  if (symbol) {
    symbol->option_1 = request.security;
    symbol->option_2 = request.columns;
    symbol->option_3 = request.rows;
  }
  // PDF417's field data writes a line break as "\&" and a backslash as "\\".
  std::string data;
  for (std::size_t i = 0; i < request.data.size(); ++i) {
    if (request.data[i] == '\\' && i + 1 < request.data.size() &&
        (request.data[i + 1] == '&' || request.data[i + 1] == '\\')) {
      data += request.data[++i] == '&' ? "\r\n" : "\\";
    } else {
      data += request.data[i];
    }
  }
  if (auto ok = Encode(symbol, data); !ok) return std::unexpected(ok.error());
  return DrawMatrix(*symbol, request.module, request.height);
}

// ^BD modes 2 and 3 open with the high-priority message: class of service (3 digits), country
// (3 digits) and postal code (mode 2: 5 digits and a 4-digit extension; mode 3: 6 characters),
// then the low-priority message. zint takes them as postal code, country, service.
Result MaxiCode(const BarcodeRequest& request) {
  const int mode = request.mode >= '2' && request.mode <= '6' ? request.mode - '0' : 2;
  Symbol symbol = NewSymbol(BARCODE_MAXICODE);
  if (!symbol) return std::unexpected(std::string("out of memory"));
  symbol->option_1 = mode;
  std::string_view data = request.data;
  if (mode == 2 || mode == 3) {
    const std::size_t postal = mode == 2 ? 9 : 6;
    if (data.size() < 6 + postal) {
      return std::unexpected(fmt::format("MaxiCode mode {} needs service class, country and postal code first", mode));
    }
    std::string primary(data.substr(6, postal));
    primary.append(data.substr(3, 3)).append(data.substr(0, 3));
    std::snprintf(symbol->primary, sizeof(symbol->primary), "%s", primary.c_str());
    data.remove_prefix(6 + postal);
    if (data.empty()) data = " ";  // zint wants a secondary message
  }
  if (auto ok = Encode(symbol, data); !ok) return std::unexpected(ok.error());
  return DrawMaxiCode(*symbol, request.module);
}

// ^BO's error control and symbol size: 1-99 a minimum error correction percentage, 101-104 a
// compact symbol of that many layers, 201-232 a full-range one, 300 a rune.
Result Aztec(const BarcodeRequest& request) {
  const int d = request.security;
  Symbol symbol = NewSymbol(d == 300 ? BARCODE_AZRUNE : BARCODE_AZTEC);
  if (!symbol) return std::unexpected(std::string("out of memory"));
  if (d >= 1 && d <= 99) {
    symbol->option_1 = d <= 10 ? 1 : d <= 23 ? 2 : d <= 36 ? 3 : 4;
  } else if (d >= 101 && d <= 104) {
    symbol->option_2 = d - 100;
  } else if (d >= 201 && d <= 232) {
    symbol->option_2 = d - 200 + 4;
  } else if (d != 0 && d != 300) {
    return std::unexpected(fmt::format("Aztec error control {} is not 0-99, 101-104, 201-232 or 300", d));
  }
  if (auto ok = Encode(symbol, request.data); !ok) return std::unexpected(ok.error());
  return DrawMatrix(*symbol, request.module, request.module);
}

}  // namespace

int MaxiCodeModule(int dpi) { return std::max(1, static_cast<int>(std::lround(dpi / 25.4))); }

std::expected<BarcodeImage, std::string> RenderBarcode(const BarcodeRequest& request) {
  if (request.module < 1 || request.module > kMaxModule) {
    return std::unexpected(fmt::format("module size {} is not 1 to {} dots", request.module, kMaxModule));
  }
  if (request.height < 1 || request.height > kMaxHeight) {
    return std::unexpected(fmt::format("barcode height {} is not 1 to {} dots", request.height, kMaxHeight));
  }
  if (request.data.size() > kMaxData) return std::unexpected(std::string("barcode data too long"));
  switch (request.kind) {
    case Symbology::kCode128:
      return Code128(request);
    case Symbology::kCode39:
      return Code39(request);
    case Symbology::kEan13:
      return EanUpc(request, 12);
    case Symbology::kUpcA:
      return EanUpc(request, 11);
    case Symbology::kInterleaved2of5:
      return Interleaved2of5(request);
    case Symbology::kQr:
      return Qr(request);
    case Symbology::kDataMatrix:
      return DataMatrix(request);
    case Symbology::kPdf417:
      return Pdf417(request);
    case Symbology::kMaxiCode:
      return MaxiCode(request);
    case Symbology::kAztec:
      return Aztec(request);
  }
  return std::unexpected(std::string("unknown symbology"));
}

}  // namespace tw::preview
