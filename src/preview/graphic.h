#pragma once
// Graphic data of ^GF and ~DG: ASCII hexadecimal with ZPL's compression, raw binary, and the
// ":B64:" / ":Z64:" forms with their CRC.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/bitmap.h"

namespace tw::preview {

enum class GraphicFormat { kAscii, kBinary };

struct DecodedGraphic {
  zpl::Bitmap image;  // bytesPerRow * 8 dots wide, as many rows as the data gave
  std::vector<std::string> warnings;
};

// Decodes `data` into rows of `bytesPerRow` bytes. `totalBytes` is the size the command claims;
// data beyond it is ignored and rows it claims but the data lacks stay blank (both with a
// warning). A claim over `maxBytes`, a bad CRC or undecodable base64 gives an empty image and
// the reason as the only warning.
DecodedGraphic DecodeGraphic(std::string_view data, GraphicFormat format, long long totalBytes, long long bytesPerRow,
                             long long maxBytes);

// CRC-16/CCITT with a zero start, no reflection: the check of ":B64:" and ":Z64:" data.
std::uint16_t Crc16(std::string_view bytes);

}  // namespace tw::preview
