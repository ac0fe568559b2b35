#include "preview/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "preview/draw.h"
#include "preview/font_data.h"

namespace tw::preview {
namespace {

// The printers' bitmap fonts at 8 dots per mm: character height and width, and the gap
// between characters, in dots. They are drawn with the outline font, one character per cell.
struct BitmapFont {
  char name;
  int height, width, gap;
};
constexpr BitmapFont kBitmapFonts[] = {
    {'A', 9, 5, 1},   {'B', 11, 7, 2},  {'C', 18, 10, 2}, {'D', 18, 10, 2}, {'E', 28, 15, 5},
    {'F', 26, 13, 3}, {'G', 60, 40, 8}, {'H', 21, 13, 6}, {'P', 20, 18, 0}, {'Q', 28, 24, 0},
    {'R', 35, 31, 0}, {'S', 40, 35, 0}, {'T', 48, 42, 0}, {'U', 59, 53, 0}, {'V', 80, 71, 0},
};

const BitmapFont* FindBitmapFont(char name) {
  for (const BitmapFont& f : kBitmapFonts) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

constexpr int kLargestFontDots = 8000;

// Windows-1252's characters for bytes 0x80..0x9F (0 where the set has none).
constexpr char16_t kCp1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string DecodeHexEscapes(std::string_view data, char indicator) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == indicator && i + 2 < data.size() && HexDigit(data[i + 1]) >= 0 && HexDigit(data[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(data[i + 1]) * 16 + HexDigit(data[i + 2]));
      i += 2;
    } else {
      out += data[i];
    }
  }
  return out;
}

std::u32string DecodeCharacters(std::string_view bytes, int charset) {
  std::u32string out;
  out.reserve(bytes.size());
  if (charset != 28) {
    for (unsigned char b : bytes) {
      char32_t c = b;
      if (charset == 27 && b >= 0x80 && b < 0xA0 && kCp1252[b - 0x80] != 0) c = kCp1252[b - 0x80];
      out += c;
    }
    return out;
  }
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += b;
      ++i;
      continue;
    }
    int extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= bytes.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t c = b & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if ((t & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += c;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string ToUtf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Typesetter::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  struct Glyph {
    zpl::Bitmap bits;
    int left = 0, top = 0;
    long advance = 0;  // 26.6 fixed point
  };
  // A font in the sizes FreeType and the layout need.
  struct Size {
    long emX = 0, emY = 0;  // 26.6 pixels per em
    int lineHeight = 0, baseline = 0;
    int cell = 0;  // advance of a bitmap font's cell in dots; 0 for the scalable font
    int charWidth = 0;
  };
  std::unordered_map<std::uint64_t, Glyph> glyphs;
  long currentX = -1, currentY = -1;

  Impl() {
    if (FT_Init_FreeType(&library) != 0) return;
    if (FT_New_Memory_Face(library, kFontBytes, static_cast<FT_Long>(kFontByteCount), 0, &face) != 0) face = nullptr;
  }
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  Size Resolve(const FontRequest& request) {
    Size s;
    if (!face) return s;
    const double units = face->ascender - face->descender;
    const BitmapFont* bitmap = FindBitmapFont(request.name);
    int height, charWidth = 0;
    if (bitmap) {
      auto magnify = [](int asked, int base) { return asked <= 0 ? 0 : std::max(1, (asked + base / 2) / base); };
      int mh = magnify(request.height, bitmap->height), mw = magnify(request.width, bitmap->width);
      if (mh == 0) mh = mw ? mw : 1;
      if (mw == 0) mw = mh;
      mh = std::min(mh, 10), mw = std::min(mw, 10);
      height = bitmap->height * mh;
      charWidth = bitmap->width * mw;
      s.cell = charWidth + bitmap->gap * mw;
    } else {
      height = request.height > 0 ? request.height : request.width > 0 ? request.width : 9;
      int width = request.width > 0 ? request.width : height;
      height = std::min(height, kLargestFontDots);
      width = std::min(width, kLargestFontDots);
      charWidth = width;
    }
    s.lineHeight = height;
    s.charWidth = charWidth;
    s.baseline = static_cast<int>(std::lround(height * face->ascender / units));
    s.emY = std::max(1L, std::lround(height * face->units_per_EM / units * 64));
    if (bitmap) {
      // Wide enough that a digit fills the character's width.
      FT_UInt zero = FT_Get_Char_Index(face, '0');
      long zeroAdvance = 0;
      if (FT_Load_Glyph(face, zero, FT_LOAD_NO_SCALE) == 0) zeroAdvance = face->glyph->advance.x;
      if (zeroAdvance <= 0) zeroAdvance = face->units_per_EM / 2;
      s.emX = std::max(1L, std::lround(static_cast<double>(charWidth) * face->units_per_EM / zeroAdvance * 64));
    } else {
      s.emX = std::max(1L, s.emY * charWidth / std::max(1, height));
    }
    return s;
  }

  const Glyph* Get(char32_t c, const Size& s) {
    if (!face || c > 0x10FFFF) return nullptr;
    // Sizes and code points fit 21 bits each (sizes are capped well below 2^21 / 64 pixels).
    std::uint64_t key = (static_cast<std::uint64_t>(s.emX & 0x1FFFFF) << 42) |
                        (static_cast<std::uint64_t>(s.emY & 0x1FFFFF) << 21) | static_cast<std::uint64_t>(c);
    auto it = glyphs.find(key);
    if (it != glyphs.end()) return &it->second;
    if (currentX != s.emX || currentY != s.emY) {
      if (FT_Set_Char_Size(face, s.emX, s.emY, 72, 72) != 0) return nullptr;
      currentX = s.emX, currentY = s.emY;
    }
    Glyph g;
    if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_MONOCHROME | FT_LOAD_TARGET_MONO | FT_LOAD_NO_HINTING) == 0) {
      FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& b = slot->bitmap;
      if (b.pixel_mode == FT_PIXEL_MODE_MONO && b.width > 0 && b.rows > 0 && b.pitch > 0) {
        g.bits = zpl::Bitmap::FromPackedRows(static_cast<int>(b.width), static_cast<int>(b.rows), b.buffer,
                                             static_cast<std::size_t>(b.pitch));
      }
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.advance = slot->advance.x;
    }
    return &glyphs.emplace(key, std::move(g)).first->second;
  }

  // Width of `text` in 26.6 dots.
  long Measure(std::u32string_view text, const Size& s) {
    if (s.cell) return static_cast<long>(text.size()) * s.cell * 64;
    long w = 0;
    for (char32_t c : text) {
      if (const Glyph* g = Get(c, s)) w += g->advance;
    }
    return w;
  }

  // Draws `text` with its left end at pen x (26.6) on baseline row `baseline` of `target`;
  // returns the pen after it.
  long Draw(zpl::Bitmap& target, std::u32string_view text, const Size& s, long pen, int baseline) {
    for (char32_t c : text) {
      if (pen / 64 > target.Width()) break;  // the rest lies past the field's end
      const Glyph* g = Get(c, s);
      if (!g) continue;
      long x = pen / 64 + g->left;
      if (s.cell) x += (s.charWidth - g->advance / 64) / 2;
      if (!g->bits.Empty()) Place(target, g->bits, x, baseline - g->top, Ink::kBlack);
      pen += s.cell ? s.cell * 64L : g->advance;
    }
    return pen;
  }
};

Typesetter::Typesetter() = default;

// FreeType starts at the first text of a job: labels of graphics alone never pay for it.
Typesetter::Impl& Typesetter::Face() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  return *impl_;
}
Typesetter::~Typesetter() = default;

int Typesetter::LineHeight(const FontRequest& font) { return Face().Resolve(font).lineHeight; }

TextPicture Typesetter::Line(const std::u32string& text, const FontRequest& font, int maxDots) {
  Impl::Size s = Face().Resolve(font);
  TextPicture out;
  long width = (Face().Measure(text, s) + 63) / 64;
  out.clipped = width > maxDots || s.lineHeight > maxDots;
  out.picture = zpl::Bitmap(static_cast<int>(std::min<long>(width, maxDots)), std::min(s.lineHeight, maxDots));
  out.baseline = s.baseline;
  Face().Draw(out.picture, text, s, 0, s.baseline);
  return out;
}

TextPicture Typesetter::Wrapped(const std::u32string& text, const FontRequest& font, const Block& block, int maxDots) {
  Impl::Size s = Face().Resolve(font);
  const long width64 = static_cast<long>(std::max(block.width, 0)) * 64;
  const int lineCount = std::max(block.lines, 1);
  const int pitch = s.lineHeight + block.spacing;

  // Lines as ranges of words; a paragraph ends at "\&".
  struct Line {
    std::vector<std::u32string_view> words;
    bool lastOfParagraph = false;
    int indent = 0;
  };
  std::vector<Line> lines;
  std::u32string_view all(text);
  const long space = Face().Measure(U" ", s);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(U"\\&", start);
    std::u32string_view paragraph =
        all.substr(start, end == std::u32string_view::npos ? std::u32string_view::npos : end - start);
    Line line;
    long used = 0;
    bool firstLine = true;
    auto finish = [&](bool last) {
      line.lastOfParagraph = last;
      lines.push_back(std::move(line));
      line = Line{};
      line.indent = block.hangingIndent;
      used = 0;
      firstLine = false;
    };
    std::size_t p = 0;
    while (p < paragraph.size() && lines.size() <= static_cast<std::size_t>(lineCount) + 1) {
      if (paragraph[p] == U' ') {
        ++p;
        continue;
      }
      std::size_t q = paragraph.find(U' ', p);
      if (q == std::u32string_view::npos) q = paragraph.size();
      std::u32string_view word = paragraph.substr(p, q - p);
      p = q;
      long avail = width64 - (firstLine ? 0 : static_cast<long>(block.hangingIndent) * 64);
      long w = Face().Measure(word, s);
      long need = line.words.empty() ? w : used + space + w;
      if (need <= avail || width64 == 0) {
        used = need;
        line.words.push_back(word);
        continue;
      }
      if (!line.words.empty()) finish(false);
      // A word wider than the block is broken between characters.
      while (Face().Measure(word, s) > avail && word.size() > 1) {
        std::size_t n = 1;
        while (n < word.size() && Face().Measure(word.substr(0, n + 1), s) <= avail) ++n;
        line.words.push_back(word.substr(0, n));
        finish(false);
        word.remove_prefix(n);
        avail = width64 - static_cast<long>(block.hangingIndent) * 64;
        if (lines.size() > static_cast<std::size_t>(lineCount) + 1) break;
      }
      used = Face().Measure(word, s);
      line.words.push_back(word);
    }
    finish(true);
    if (end == std::u32string_view::npos) break;
    start = end + 2;
  }

  TextPicture out;
  long height = static_cast<long>(lineCount) * s.lineHeight + static_cast<long>(lineCount - 1) * block.spacing;
  out.clipped = block.width > maxDots || height > maxDots;
  out.picture = zpl::Bitmap(std::min(block.width, maxDots), static_cast<int>(std::min<long>(height, maxDots)));
  out.baseline = (lineCount - 1) * pitch + s.baseline;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const int row = static_cast<int>(std::min<std::size_t>(i, static_cast<std::size_t>(lineCount - 1)));
    const int baseline = row * pitch + s.baseline;
    long textWidth = 0;
    for (std::size_t k = 0; k < line.words.size(); ++k) textWidth += Face().Measure(line.words[k], s) + (k ? space : 0);
    long pen = static_cast<long>(line.indent) * 64;
    long gap = space;
    switch (block.justify) {
      case 'C':
        pen += (width64 - pen - textWidth) / 2;
        break;
      case 'R':
        pen = width64 - textWidth;
        break;
      case 'J':
        if (!line.lastOfParagraph && line.words.size() > 1) {
          gap = space + (width64 - pen - textWidth) / static_cast<long>(line.words.size() - 1);
        }
        break;
      default:
        break;
    }
    for (std::size_t k = 0; k < line.words.size(); ++k) {
      pen = Face().Draw(out.picture, line.words[k], s, pen, baseline);
      pen += gap;
    }
  }
  return out;
}

}  // namespace tw::preview
