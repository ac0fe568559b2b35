#pragma once
// Text fields: the bytes of ^FD turned into characters (^FH escapes, ^CI character sets), and
// characters drawn with the compiled-in outline font in the size of a ZPL font.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/bitmap.h"

namespace tw::preview {

// Replaces each `indicator` followed by two hexadecimal digits by the byte they name.
std::string DecodeHexEscapes(std::string_view data, char indicator);
// Characters of field bytes under ^CI `charset`: 28 is UTF-8 (bad sequences become U+FFFD);
// 27 is Windows-1252; every other set is read as Latin-1.
std::u32string DecodeCharacters(std::string_view bytes, int charset);
std::string ToUtf8(const std::u32string& text);

// A ZPL font as ^A / ^CF give it: a name ('0' the scalable font, 'A'..'V' bitmap fonts) and a
// height and width in dots (0 = the font's own).
struct FontRequest {
  char name = 'A';
  int height = 0;
  int width = 0;
};

// ^FB: a block of lines of text.
struct Block {
  int width = 0;
  int lines = 1;
  int spacing = 0;     // extra dots between lines
  char justify = 'L';  // L, C, R, J
  int hangingIndent = 0;
};

// A line or block of text drawn unrotated; `baseline` is the row of the (last) line's baseline.
struct TextPicture {
  zpl::Bitmap picture;
  int baseline = 0;
  bool clipped = false;  // the text went past the largest field drawn
};

// Draws text; keeps its FreeType face and rendered glyphs for the life of one job.
class Typesetter {
 public:
  Typesetter();
  ~Typesetter();
  Typesetter(const Typesetter&) = delete;
  Typesetter& operator=(const Typesetter&) = delete;

  // One line of text in `font`.
  TextPicture Line(const std::u32string& text, const FontRequest& font, int maxDots);
  // Text wrapped into `block` (ZPL's "\&" starts a new line); lines past the block's count
  // are drawn over its last line, as printers do.
  TextPicture Wrapped(const std::u32string& text, const FontRequest& font, const Block& block, int maxDots);
  // Height of a line of `font`, in dots.
  int LineHeight(const FontRequest& font);

 private:
  struct Impl;
  Impl& Face();
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::preview
