// The label formats of a job drawn command by command, as a printer works through them.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>

#include "preview/commands.h"
#include "preview/draw.h"
#include "preview/graphic.h"
#include "preview/preview.h"
#include "preview/symbols.h"
#include "preview/text.h"
#include "util/base64.h"
#include "util/json_write.h"

namespace tw::preview {
namespace {

// Largest picture of one field before placing (text, symbols, magnified graphics): twice the
// largest label, so that a field starting off the label can still reach onto it.
constexpr int kMaxFieldDots = 2 * kMaxSideDots;
// Resolutions past any printer's are taken as this one.
constexpr int kMaxDpi = 2400;
// Coordinates beyond this are off any label.
constexpr int kMaxCoordinate = 1'000'000;

// Commands that set up the printer or the job but change nothing on the picture.
constexpr std::string_view kNoPictureEffect[] = {
    "PR", "MD", "MN", "MT", "MM", "JM", "JU", "JZ", "JJ", "JS", "SD", "TA", "PF", "PH", "PP", "PS", "SZ",
    "XB", "FX", "MF", "KL", "KP", "JB", "JC", "JD", "JE", "JG", "JH", "JI", "JL", "JN", "JO", "JP", "JR",
    "JW", "HH", "HI", "HM", "HS", "HB", "HD", "HV", "HW", "HT", "HU", "HZ", "WD", "WQ", "SC", "SE", "SF",
    "SL", "SO", "SP", "SQ", "SR", "SS", "ST", "SX", "MP", "ML", "MW", "NC", "NI", "NP", "NT", "NW", "DN",
    "DU", "EG", "RO", "CM", "CV", "CO", "CN", "FL", "ID", "IL", "IS", "LF", "MI"};

bool ChangesNoDot(std::string_view name) {
  return std::find(std::begin(kNoPictureEffect), std::end(kNoPictureEffect), name) != std::end(kNoPictureEffect);
}

struct Field {
  long long x = 0, y = 0;
  bool typeset = false;  // ^FT: the origin is the baseline (text) or bottom-left corner
  std::optional<FontRequest> font;
  std::optional<Turn> fontTurn;
  bool reverse = false;
  std::optional<char> hexIndicator;
  std::optional<Block> block;
  std::optional<SymbolField> symbol;
  bool hasData = false;
  std::string data;
};

// Settings that stay from one label format to the next within a job.
struct Settings {
  int width = 0, height = 0;  // ^PW, ^LL; 0 when not given
  long long homeX = 0, homeY = 0;
  int top = 0;  // ^LT: the whole label moved up or down
  bool reverseAll = false;
  bool upsideDown = false;
  Turn fieldTurn = Turn::kN;
  FontRequest font{'A', 0, 0};
  BarDefaults bars;
  int charset = 0;
};

struct Bounds {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

// Where ink lies in `picture`.
Bounds InkBounds(const zpl::Bitmap& picture) {
  Bounds b{picture.Width(), picture.Height(), 0, 0};
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* row = picture.Row(y);
    for (std::size_t k = 0; k < picture.Stride(); ++k) {
      if (!row[k]) continue;
      int first = static_cast<int>(k * 8) + std::countl_zero(row[k]);
      b.x0 = std::min(b.x0, first);
      b.y0 = std::min(b.y0, y);
      b.y1 = y + 1;
      break;
    }
    for (std::size_t k = picture.Stride(); k-- > 0;) {
      if (!row[k]) continue;
      int last = static_cast<int>(k * 8) + 7 - std::countr_zero(row[k]);
      b.x1 = std::max(b.x1, last + 1);
      break;
    }
  }
  if (b.Empty()) return Bounds{};
  return b;
}

class Renderer {
 public:
  explicit Renderer(const Options& options)
      : dpi_(options.dpi > 0 ? std::min(options.dpi, kMaxDpi) : 203),
        options_(options),
        deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxJobMilliseconds)) {}

  Result<Job> Run(std::string_view zpl) {
    CommandReader reader(zpl);
    Command c;
    bool sawFormat = false, timedOut = false;
    while (reader.Next(c)) {
      if (std::chrono::steady_clock::now() > deadline_) {
        job_.warnings.push_back(
            fmt::format("stopped after {} ms: the rest of the job is not drawn", kMaxJobMilliseconds));
        timedOut = true;
        break;
      }
      if (c.control) {
        Control(c, reader.Delimiter());
        continue;
      }
      if (c.name == "XA") {
        sawFormat = true;
        StartFormat();
        continue;
      }
      if (!inFormat_) continue;
      if (c.name == "XZ") {
        EndFormat();
        continue;
      }
      if (!skipping_) Format(c, reader.Delimiter());
    }
    if (inFormat_) {
      if (!timedOut) Warn("the last label format has no ^XZ");
      EndFormat();
    }
    if (!sawFormat) return Fail("preview is for ZPL labels: no ^XA ... ^XZ label format found");
    if (skipped_ > 0) {
      job_.warnings.push_back(
          fmt::format("{} more label formats not drawn: a job draws at most {} labels", skipped_, kMaxLabels));
    }
    if (unsized_ > 0) {
      job_.warnings.push_back(
          fmt::format("{} label formats not drawn: no size left within the job's {} dots", unsized_, kMaxJobDots));
    }
    return std::move(job_);
  }

 private:
  void Warn(std::string text) {
    if (!inFormat_) {
      job_.warnings.push_back(std::move(text));
      return;
    }
    if (std::find(label_.warnings.begin(), label_.warnings.end(), text) == label_.warnings.end()) {
      label_.warnings.push_back(std::move(text));
    }
  }
  void NotDrawn(std::string command) {
    if (std::find(label_.notDrawn.begin(), label_.notDrawn.end(), command) == label_.notDrawn.end()) {
      label_.notDrawn.push_back(std::move(command));
    }
  }

  void StartFormat() {
    if (inFormat_) return;  // a second ^XA before ^XZ changes nothing
    inFormat_ = true;
    label_ = Label{};
    label_.dpi = dpi_;
    field_ = Field{};
    ready_ = false;
    skipping_ = static_cast<int>(job_.labels.size()) >= kMaxLabels;
  }

  void EndFormat() {
    if (skipping_) {
      ++skipped_;
      inFormat_ = false;
      skipping_ = false;
      return;
    }
    if (field_.hasData || field_.symbol) FinishField();
    const zpl::Bitmap& final = Canvas();
    if (final.Empty()) {  // no room left in the job, or a label of no size
      ++unsized_;
      label_ = Label{};
      inFormat_ = false;
      return;
    }
    // A later ^PW / ^LL may have cut the label under texts already drawn.
    for (DrawnText& t : label_.texts) {
      t.x1 = std::min(t.x1, final.Width()), t.y1 = std::min(t.y1, final.Height());
      if (t.x0 >= t.x1 || t.y0 >= t.y1) t.x0 = t.y0 = t.x1 = t.y1 = 0;
    }
    if (settings_.upsideDown) {
      label_.picture = Rotate(label_.picture, Turn::kI);
      const int w = label_.picture.Width(), h = label_.picture.Height();
      for (DrawnText& t : label_.texts) {
        if (t.x1 > t.x0) t = DrawnText{std::move(t.text), w - t.x1, h - t.y1, w - t.x0, h - t.y0};
      }
    }
    jobDots_ += static_cast<long long>(label_.picture.Width()) * label_.picture.Height();
    job_.labels.push_back(std::move(label_));
    label_ = Label{};
    inFormat_ = false;
  }

  // The label's size from ^PW / ^LL, the options, or 4 x 6 in, within the limits.
  void LabelSize(int& w, int& h) {
    w = settings_.width > 0 ? settings_.width : options_.widthDots > 0 ? options_.widthDots : 4 * dpi_;
    h = settings_.height > 0 ? settings_.height : options_.heightDots > 0 ? options_.heightDots : 6 * dpi_;
    if (w > kMaxSideDots || h > kMaxSideDots) {
      Warn(fmt::format("label of {} x {} dots clipped to at most {} dots a side", w, h, kMaxSideDots));
      w = std::min(w, kMaxSideDots), h = std::min(h, kMaxSideDots);
    }
    if (static_cast<long long>(w) * h > kMaxLabelDots) {
      h = static_cast<int>(kMaxLabelDots / w);
      Warn(fmt::format("label clipped to {} dots long: at most {} dots a label", h, kMaxLabelDots));
    }
    long long left = std::max(0LL, kMaxJobDots - jobDots_);
    if (static_cast<long long>(w) * h > left) {
      h = static_cast<int>(left / w);
      if (h > 0) Warn("label clipped: the job's labels reached their total size limit");
    }
  }

  // The picture being drawn on, made at its first use and remade when the size changes.
  zpl::Bitmap& Canvas() {
    int w, h;
    if (!ready_) {
      LabelSize(w, h);
      label_.picture = zpl::Bitmap(w, h);
      ready_ = true;
    } else if (sizeChanged_) {
      LabelSize(w, h);
      if (w != label_.picture.Width() || h != label_.picture.Height()) {
        zpl::Bitmap resized(w, h);
        Place(resized, label_.picture, 0, 0, Ink::kBlack);
        label_.picture = std::move(resized);
      }
    }
    sizeChanged_ = false;
    return label_.picture;
  }

  // Of the control commands only ~DG leaves a mark on later labels; the rest work the printer.
  void Control(const Command& c, char delimiter) {
    if (c.name == "DG") StoreGraphic(Params(c.args, delimiter), c.args, delimiter);
  }

  // ~DG name,total,bytesPerRow,data
  void StoreGraphic(const Params& p, std::string_view args, char delimiter) {
    std::size_t commas = 0, k = 0;
    for (; k < args.size() && commas < 3; ++k) {
      if (args[k] == delimiter) ++commas;
    }
    std::string name = GraphicName(p.Text(0));
    long long total = p.Int(1, 0, 0, kMaxCoordinate * 100);
    long long row = p.Int(2, 0, 0, kMaxCoordinate * 100);
    DecodedGraphic g = DecodeGraphic(args.substr(k), GraphicFormat::kAscii, total, row, kMaxGraphicBytes);
    for (auto& w : g.warnings) Warn("~DG " + name + ": " + w);
    long long size = static_cast<long long>(g.image.Stride()) * g.image.Height();
    if (auto old = stored_.find(name); old != stored_.end()) {
      storedBytes_ -= static_cast<long long>(old->second.Stride()) * old->second.Height();
      stored_.erase(old);
    }
    if (storedBytes_ + size > kMaxStoredGraphicBytes) {
      Warn("~DG " + name + ": refused, the job's stored graphics are over their size limit");
      return;
    }
    storedBytes_ += size;
    stored_[name] = std::move(g.image);
  }

  // "R:LOGO.GRF", "LOGO.GRF" and "LOGO" name one stored graphic.
  static std::string GraphicName(std::string_view text) {
    std::string name;
    for (char ch : text) name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
    if (auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    return name;
  }

  void Format(const Command& c, char delimiter) {
    const std::string& n = c.name;
    if (n == "FD" || n == "FV") {
      field_.hasData = true;
      for (char ch : c.args) {
        if (ch != '\r' && ch != '\n') field_.data += ch;
      }
      return;
    }
    Params p(c.args, delimiter);
    if (n == "FO" || n == "FT") {
      field_.x = settings_.homeX + p.Int(0, 0, -kMaxCoordinate, kMaxCoordinate);
      field_.y = settings_.homeY + settings_.top + p.Int(1, 0, -kMaxCoordinate, kMaxCoordinate);
      field_.typeset = n == "FT";
    } else if (n == "FS") {
      FinishField();
    } else if (n == "FH") {
      field_.hexIndicator = c.args.empty() || c.args[0] == '\r' || c.args[0] == '\n' ? '_' : c.args[0];
    } else if (n == "FR") {
      field_.reverse = true;
    } else if (n == "FW") {
      settings_.fieldTurn = TurnFromLetter(p.Letter(0, 'N'), settings_.fieldTurn);
    } else if (n == "FB") {
      Block b;
      b.width = p.Int(0, 0, 0, kMaxFieldDots);
      int lines = p.Int(1, 1, 1, kMaxCoordinate);
      if (lines > kMaxBlockLines) {
        Warn(fmt::format("^FB of {} lines cut to {}", lines, kMaxBlockLines));
        lines = kMaxBlockLines;
      }
      b.lines = lines;
      b.spacing = p.Int(2, 0, -9999, 9999);
      b.justify = p.Letter(3, 'L');
      b.hangingIndent = p.Int(4, 0, 0, 9999);
      field_.block = b;
    } else if (n == "CI") {
      settings_.charset = p.Int(0, 0, 0, 36);
      if (settings_.charset == 29 || settings_.charset == 30) Warn("^CI29 and ^CI30 (UTF-16) are read as UTF-8");
    } else if (n == "A") {
      // The font's name is the first character; orientation, height and width follow it.
      std::string_view args = c.args;
      while (!args.empty() && (args.front() == '\r' || args.front() == '\n')) args.remove_prefix(1);
      char name =
          args.empty() ? settings_.font.name : static_cast<char>(std::toupper(static_cast<unsigned char>(args[0])));
      Params q(args.empty() ? args : args.substr(1), delimiter);
      FontRequest f{name, q.Int(1, 0, 0, 32000), q.Int(2, 0, 0, 32000)};
      if (name == '@') {
        NotDrawn("^A@");
        f.name = '0';
      }
      field_.font = f;
      char turn = q.Letter(0, '\0');
      if (turn) field_.fontTurn = TurnFromLetter(turn, settings_.fieldTurn);
    } else if (n == "CF") {
      char name = p.Letter(0, '\0');
      if (name) settings_.font.name = name;
      if (p.Has(1)) settings_.font.height = p.Int(1, 0, 0, 32000);
      if (p.Has(2)) settings_.font.width = p.Int(2, 0, 0, 32000);
    } else if (n == "GB" || n == "GC" || n == "GE" || n == "GD") {
      Shape(n, p);
    } else if (n == "GF") {
      GraphicField(c.args, delimiter, p);
    } else if (n == "XG") {
      RecallGraphic(p);
    } else if (n == "BY") {
      ReadBarDefaults(p, settings_.bars);
    } else if (auto symbol = ReadSymbolCommand(n, p, settings_.bars, dpi_)) {
      field_.symbol = std::move(symbol);
    } else if (n == "TB") {
      // A text block: wrapped within w, as many lines as fit in h.
      Block b;
      char turn = p.Letter(0, '\0');
      if (turn) field_.fontTurn = TurnFromLetter(turn, settings_.fieldTurn);
      b.width = p.Int(1, 0, 0, kMaxFieldDots);
      const int lineHeight = std::max(1, typesetter_.LineHeight(FieldFont()));
      b.lines = std::clamp(p.Int(2, lineHeight, 0, kMaxFieldDots) / lineHeight, 1, kMaxBlockLines);
      field_.block = b;
    } else if (n == "SN") {
      // Serial numbers print their first value; later copies are not drawn.
      field_.hasData = true;
      field_.data += p.Text(0);
    } else if (n == "LT") {
      settings_.top = p.Int(0, 0, -120, 120);
    } else if (n == "LH") {
      settings_.homeX = p.Int(0, 0, 0, kMaxCoordinate);
      settings_.homeY = p.Int(1, 0, 0, kMaxCoordinate);
    } else if (n == "LR") {
      settings_.reverseAll = p.Letter(0, 'N') == 'Y';
    } else if (n == "PO") {
      settings_.upsideDown = p.Letter(0, 'N') == 'I';
    } else if (n == "PQ") {
      label_.copies = p.Int(0, 1, 1, 99'999'999);
    } else if (n == "PW" || n == "LL") {
      int v = p.Int(0, 0, 0, kMaxCoordinate);
      if (v > 0) {
        (n == "PW" ? settings_.width : settings_.height) = v;
        sizeChanged_ = true;
      }
    } else if (n == "PM") {
      if (p.Letter(0, 'N') == 'Y') NotDrawn("^PM");
    } else if (!ChangesNoDot(n)) {
      NotDrawn("^" + n);
    }
  }

  Ink FieldInk(bool white) const {
    if (field_.reverse || settings_.reverseAll) return Ink::kReverse;
    return white ? Ink::kWhite : Ink::kBlack;
  }

  // Puts a field's unrotated picture on the label: ^FO places the turned picture's top-left
  // corner, ^FT the point (0, anchorY) of the unturned one. Returns where its ink fell when
  // `wantBounds`.
  Bounds PutField(const zpl::Bitmap& part, Turn turn, int anchorY, Ink ink, bool wantBounds = false) {
    zpl::Bitmap turnedCopy;
    if (turn != Turn::kN) turnedCopy = Rotate(part, turn);
    const zpl::Bitmap& turned = turn == Turn::kN ? part : turnedCopy;
    long long x = field_.x, y = field_.y;
    if (field_.typeset) {
      int ax = 0, ay = anchorY;
      RotatePoint(turn, part.Width(), part.Height(), ax, ay);
      x -= ax, y -= ay;
    }
    zpl::Bitmap& canvas = Canvas();
    Place(canvas, turned, x, y, ink);
    if (!wantBounds) return {};
    Bounds inked = InkBounds(turned);
    if (inked.Empty()) return {};
    auto clampX = [&](long long v) { return static_cast<int>(std::clamp<long long>(v, 0, canvas.Width())); };
    auto clampY = [&](long long v) { return static_cast<int>(std::clamp<long long>(v, 0, canvas.Height())); };
    Bounds placed{clampX(x + inked.x0), clampY(y + inked.y0), clampX(x + inked.x1), clampY(y + inked.y1)};
    return placed.Empty() ? Bounds{} : placed;
  }

  // ^GB ^GC ^GE ^GD draw at once with the field's origin.
  void Shape(std::string_view n, const Params& p) {
    const int big = kMaxFieldDots;
    zpl::Bitmap shape;
    char color = 'B';
    if (n == "GB") {
      int t = p.Int(2, 1, 1, big);
      int w = std::max(p.Int(0, t, 1, big), t), h = std::max(p.Int(1, t, 1, big), t);
      color = p.Letter(3, 'B');
      shape = Box(w, h, t, p.Int(4, 0, 0, 8));
    } else if (n == "GC") {
      int d = p.Int(0, 3, 3, big);
      color = p.Letter(2, 'B');
      shape = Ellipse(d, d, p.Int(1, 1, 1, big));
    } else if (n == "GE") {
      int t = p.Int(2, 1, 1, big);
      int w = std::max(p.Int(0, t, 3, big), t), h = std::max(p.Int(1, t, 3, big), t);
      color = p.Letter(3, 'B');
      shape = Ellipse(w, h, t);
    } else {
      int t = p.Int(2, 1, 1, big);
      int w = std::max(p.Int(0, t, 3, big), t), h = std::max(p.Int(1, t, 3, big), t);
      color = p.Letter(3, 'B');
      char o = p.Letter(4, 'R');
      shape = Diagonal(w, h, t, o == 'R' || o == '/');
    }
    PutField(shape, Turn::kN, shape.Height(), FieldInk(color == 'W'));
  }

  // ^GF a,b,c,d,data: graphics are never turned.
  void GraphicField(std::string_view args, char delimiter, const Params& p) {
    char type = p.Letter(0, 'A');
    std::size_t commas = 0, k = 0;
    for (; k < args.size() && commas < 4; ++k) {
      if (args[k] == delimiter) ++commas;
    }
    if (type == 'C') {
      NotDrawn("^GFC");
      return;
    }
    long long binaryBytes = p.Int(1, 0, 0, kMaxCoordinate * 100);
    long long total = p.Int(2, 0, 0, kMaxCoordinate * 100);
    long long row = p.Int(3, 0, 0, kMaxCoordinate * 100);
    if (type == 'B' && total == 0) total = binaryBytes;
    std::string_view data = commas == 4 ? args.substr(k) : std::string_view();
    if (row * 8 > kMaxFieldDots || (row > 0 && total / row > kMaxFieldDots)) {
      Warn(fmt::format("^GF of {} x {} dots refused: larger than any label", row * 8, row > 0 ? total / row : 0));
      return;
    }
    DecodedGraphic g =
        DecodeGraphic(data, type == 'B' ? GraphicFormat::kBinary : GraphicFormat::kAscii, total, row, kMaxGraphicBytes);
    for (auto& w : g.warnings) Warn("^GF: " + w);
    if (!g.image.Empty()) PutField(g.image, Turn::kN, g.image.Height(), FieldInk(false));
  }

  // ^XG name,mx,my
  void RecallGraphic(const Params& p) {
    std::string name = GraphicName(p.Text(0));
    auto it = stored_.find(name);
    if (it == stored_.end()) {
      Warn("^XG: no stored graphic " + name);
      return;
    }
    int mx = p.Int(1, 1, 1, 10), my = p.Int(2, 1, 1, 10);
    const zpl::Bitmap& g = it->second;
    if (static_cast<long long>(g.Width()) * mx > kMaxFieldDots ||
        static_cast<long long>(g.Height()) * my > kMaxFieldDots) {
      Warn("^XG " + name + ": refused, magnified past the largest label");
      return;
    }
    zpl::Bitmap big = Magnify(g, mx, my);
    PutField(big, Turn::kN, big.Height(), FieldInk(false));
  }

  std::string FieldBytes() const {
    return field_.hexIndicator ? DecodeHexEscapes(field_.data, *field_.hexIndicator) : field_.data;
  }

  void FinishField() {
    if (field_.symbol) {
      DrawSymbol();
    } else if (field_.hasData) {
      DrawText();
    }
    field_ = Field{};
  }

  FontRequest FieldFont() const { return field_.font ? *field_.font : settings_.font; }

  void DrawText() {
    std::u32string text = DecodeCharacters(FieldBytes(), settings_.charset);
    FontRequest font = FieldFont();
    Turn turn = field_.fontTurn ? *field_.fontTurn : settings_.fieldTurn;
    TextPicture t = field_.block ? typesetter_.Wrapped(text, font, *field_.block, kMaxFieldDots)
                                 : typesetter_.Line(text, font, kMaxFieldDots);
    if (t.clipped) Warn("a text field larger than the largest label was cut");
    Bounds b = PutField(t.picture, turn, t.baseline, FieldInk(false), true);
    label_.texts.push_back(DrawnText{ToUtf8(text), b.x0, b.y0, b.x1, b.y1});
  }

  void DrawSymbol() {
    SymbolField& s = *field_.symbol;
    s.request.data = FieldBytes();
    auto image = RenderBarcode(s.request);
    if (!image) {
      NotDrawn(s.command);
      Warn(s.command + ": " + image.error());
      return;
    }
    zpl::Bitmap bars = SymbolPicture(*image);
    if (bars.Width() > kMaxFieldDots || bars.Height() > kMaxFieldDots) {
      Warn(s.command + ": symbol larger than the largest label refused");
      return;
    }
    zpl::Bitmap whole = bars;
    int anchorY = bars.Height();
    if (s.interpretation && !image->human_readable.empty()) {
      // An ^A in the field sets the line's font; otherwise it grows with the bars' module.
      const int module = std::clamp(s.request.module, 1, 10);
      const FontRequest font =
          field_.font ? *field_.font : FontRequest{'0', std::max(14, 9 * module), std::max(10, 7 * module)};
      TextPicture line = typesetter_.Line(DecodeCharacters(image->human_readable, 28), font, kMaxFieldDots);
      const int gap = 2;
      int w = std::max(bars.Width(), line.picture.Width());
      int h = std::min(bars.Height() + gap + line.picture.Height(), kMaxFieldDots);
      whole = zpl::Bitmap(w, h);
      int textX = (w - line.picture.Width()) / 2, barsX = (w - bars.Width()) / 2;
      if (s.above) {
        Place(whole, line.picture, textX, 0, Ink::kBlack);
        Place(whole, bars, barsX, line.picture.Height() + gap, Ink::kBlack);
        anchorY = h;
      } else {
        Place(whole, bars, barsX, 0, Ink::kBlack);
        Place(whole, line.picture, textX, bars.Height() + gap, Ink::kBlack);
      }
    }
    Turn turn = s.turn ? *s.turn : settings_.fieldTurn;
    PutField(whole, turn, anchorY, FieldInk(false));
  }

  const int dpi_;
  const Options options_;
  const std::chrono::steady_clock::time_point deadline_;
  Job job_;
  Settings settings_;
  Typesetter typesetter_;
  std::map<std::string, zpl::Bitmap> stored_;
  long long storedBytes_ = 0;
  long long jobDots_ = 0;
  int skipped_ = 0;
  int unsized_ = 0;

  bool inFormat_ = false;
  bool skipping_ = false;
  bool ready_ = false;
  bool sizeChanged_ = false;
  Label label_;
  Field field_;
};

}  // namespace

Result<Job> Render(std::string_view zpl, const Options& options) { return Renderer(options).Run(zpl); }

Result<std::vector<Picture>> PreviewPictures(std::string_view zpl, const Options& options) {
  auto job = Render(zpl, options);
  if (!job) return std::unexpected(job.error());
  std::vector<Picture> pictures;
  for (Label& label : job->labels) {
    Picture p;
    auto png = EncodePng(label.picture, label.dpi);
    if (png) p.png = std::move(*png);
    p.width = label.picture.Width();
    p.height = label.picture.Height();
    p.dpi = label.dpi;
    p.warnings = std::move(label.warnings);
    for (const std::string& c : label.notDrawn) p.warnings.push_back("not drawn: " + c);
    if (label.copies > 1) p.warnings.push_back(fmt::format("{} copies: drawn once", label.copies));
    if (!png) p.warnings.push_back(png.error().message);
    pictures.push_back(std::move(p));
  }
  if (!pictures.empty()) {
    for (const std::string& w : job->warnings) pictures.front().warnings.push_back(w);
  }
  return pictures;
}

std::string PreviewJson(const std::vector<Picture>& pictures) {
  std::string out = "{\"labels\":[";
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    if (i) out += ',';
    out += "{\"png\":\"data:image/png;base64,";
    out += util::EncodeBase64(p.png);
    fmt::format_to(std::back_inserter(out), "\",\"width\":{},\"height\":{},\"dpi\":{},\"warnings\":[", p.width,
                   p.height, p.dpi);
    for (std::size_t k = 0; k < p.warnings.size(); ++k) {
      if (k) out += ',';
      util::json::AppendQuoted(out, p.warnings[k]);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

}  // namespace tw::preview
