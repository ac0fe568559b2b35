#pragma once
// The outline font compiled into the program (generated from the font package at build time).

#include <cstddef>

namespace tw::preview {

extern const unsigned char kFontBytes[];
extern const std::size_t kFontByteCount;
extern const char kFontName[];

}  // namespace tw::preview
