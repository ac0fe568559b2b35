#pragma once
// Reading back the ZPL labels we print: the field origin and the graphic field of each label,
// with ZPL's ASCII compression undone. Written from the printer language's rules, independently
// of the encoder, so that tests can compare what a printer would print with what was meant.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

struct GraphicField {
  int x = 0, y = 0;      // the "^FO" origin
  int bytesPerRow = 0;   // from "^GFA,total,total,bytesPerRow,"
  int rows = 0;
  std::vector<std::uint8_t> bits;  // rows * bytesPerRow bytes, most significant bit leftmost

  bool operator==(const GraphicField&) const = default;
};

// Decodes every "^XA ... ^XZ" label of `zpl` that has one "^FO" and one "^GFA" field. On a
// malformed label, returns what was decoded before it and sets `error`.
std::vector<GraphicField> DecodeGraphicFields(std::string_view zpl, std::string& error);

}  // namespace tw::test
