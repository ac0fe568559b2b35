#pragma once
// Where a picture's ink lies, for tests that check where something was drawn.

#include <algorithm>

#include "zpl/bitmap.h"

namespace tw::preview::test {

struct Box {
  int x0, y0, x1, y1;  // x1 and y1 exclusive
};

// The smallest box holding every inked dot of `b` ({W, H, 0, 0} when there is none).
inline Box InkBox(const zpl::Bitmap& b) {
  Box r{b.Width(), b.Height(), 0, 0};
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      if (b.Ink(x, y)) r = {std::min(r.x0, x), std::min(r.y0, y), std::max(r.x1, x + 1), std::max(r.y1, y + 1)};
    }
  }
  return r;
}

}  // namespace tw::preview::test
