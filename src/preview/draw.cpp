#include "preview/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tw::preview {
namespace {

// Sets dots [x0, x1) of row y.
void Span(zpl::Bitmap& b, int y, int x0, int x1) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, b.Width());
  if (x0 >= x1) return;
  std::uint8_t* row = b.Row(y);
  int first = x0 >> 3, last = (x1 - 1) >> 3;
  std::uint8_t head = static_cast<std::uint8_t>(0xFFu >> (x0 & 7));
  std::uint8_t tail = static_cast<std::uint8_t>(0xFF00u >> (((x1 - 1) & 7) + 1));
  if (first == last) {
    row[first] |= head & tail;
    return;
  }
  row[first] |= head;
  if (last > first + 1) std::memset(row + first + 1, 0xFF, static_cast<std::size_t>(last - first - 1));
  row[last] |= tail;
}

// Half-width of a rounded rectangle's row: how far in from each side the row starts.
int RoundedInset(int y, int h, int r) {
  if (r <= 0) return 0;
  double cy;
  if (y < r) {
    cy = r - (y + 0.5);
  } else if (y >= h - r) {
    cy = (y + 0.5) - (h - r);
  } else {
    return 0;
  }
  double dx = std::sqrt(std::max(0.0, static_cast<double>(r) * r - cy * cy));
  return static_cast<int>(std::lround(r - dx));
}

// The dots of row y inside an ellipse of semi-axes a, b centred in a w x h box: [x0, x1).
bool EllipseRow(double a, double b, double cx, double cy, int y, int& x0, int& x1) {
  if (a <= 0 || b <= 0) return false;
  double dy = (y + 0.5 - cy) / b;
  if (dy * dy > 1) return false;
  double half = a * std::sqrt(1 - dy * dy);
  x0 = static_cast<int>(std::lround(cx - half));
  x1 = static_cast<int>(std::lround(cx + half));
  return x1 > x0;
}

}  // namespace

Turn TurnFromLetter(char letter, Turn otherwise) {
  switch (letter) {
    case 'N': return Turn::kN;
    case 'R': return Turn::kR;
    case 'I': return Turn::kI;
    case 'B': return Turn::kB;
    default: return otherwise;
  }
}

void Place(zpl::Bitmap& label, const zpl::Bitmap& part, long long x, long long y, Ink ink) {
  const long long lw = label.Width(), lh = label.Height();
  if (part.Empty() || x >= lw || y >= lh || x + part.Width() <= 0 || y + part.Height() <= 0) return;
  const long long y0 = std::max(0LL, y), y1 = std::min(lh, y + part.Height());
  const long long x0 = std::max(0LL, x), x1 = std::min(lw, x + part.Width());
  const int firstByte = static_cast<int>(x0 >> 3), lastByte = static_cast<int>((x1 - 1) >> 3);
  const std::uint8_t headMask = static_cast<std::uint8_t>(0xFFu >> (x0 & 7));
  const std::uint8_t tailMask = static_cast<std::uint8_t>(0xFF00u >> (((x1 - 1) & 7) + 1));
  const long long stride = static_cast<long long>(part.Stride());
  const bool aligned = (x & 7) == 0;
  for (long long ly = y0; ly < y1; ++ly) {
    const std::uint8_t* src = part.Row(static_cast<int>(ly - y));
    std::uint8_t* dst = label.Row(static_cast<int>(ly));
    for (int k = firstByte; k <= lastByte; ++k) {
      // The eight part dots that fall on label byte k start at part dot 8k - x.
      long long bit = 8LL * k - x;
      std::uint8_t v;
      if (aligned) {
        long long i = bit >> 3;
        v = (i >= 0 && i < stride) ? src[i] : 0;
      } else {
        long long i = bit >= 0 ? bit >> 3 : -((-bit + 7) >> 3);
        int shift = static_cast<int>(bit - i * 8);
        unsigned hi = (i >= 0 && i < stride) ? src[i] : 0;
        unsigned lo = (i + 1 >= 0 && i + 1 < stride) ? src[i + 1] : 0;
        v = static_cast<std::uint8_t>(((hi << 8 | lo) << shift) >> 8);
      }
      if (k == firstByte) v &= headMask;
      if (k == lastByte) v &= tailMask;
      switch (ink) {
        case Ink::kBlack: dst[k] |= v; break;
        case Ink::kWhite: dst[k] &= static_cast<std::uint8_t>(~v); break;
        case Ink::kReverse: dst[k] ^= v; break;
      }
    }
  }
}

zpl::Bitmap Rotate(const zpl::Bitmap& part, Turn turn) {
  const int w = part.Width(), h = part.Height();
  if (turn == Turn::kN) return part;
  zpl::Bitmap out = turn == Turn::kI ? zpl::Bitmap(w, h) : zpl::Bitmap(h, w);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = part.Row(y);
    for (int x = 0; x < w; ++x) {
      if (!((row[x >> 3] >> (7 - (x & 7))) & 1)) continue;
      switch (turn) {
        case Turn::kR: out.SetInk(h - 1 - y, x); break;
        case Turn::kI: out.SetInk(w - 1 - x, h - 1 - y); break;
        case Turn::kB: out.SetInk(y, w - 1 - x); break;
        case Turn::kN: break;
      }
    }
  }
  return out;
}

void RotatePoint(Turn turn, int w, int h, int& x, int& y) {
  int px = x, py = y;
  switch (turn) {
    case Turn::kN: break;
    case Turn::kR: x = h - py, y = px; break;
    case Turn::kI: x = w - px, y = h - py; break;
    case Turn::kB: x = py, y = w - px; break;
  }
}

zpl::Bitmap Magnify(const zpl::Bitmap& part, int mx, int my) {
  if (mx <= 1 && my <= 1) return part;
  zpl::Bitmap out(part.Width() * mx, part.Height() * my);
  for (int y = 0; y < part.Height(); ++y) {
    int start = -1;
    std::uint8_t* dst = out.Row(y * my);
    for (int x = 0; x <= part.Width(); ++x) {
      bool ink = x < part.Width() && part.Ink(x, y);
      if (ink && start < 0) start = x;
      if (!ink && start >= 0) {
        Span(out, y * my, start * mx, x * mx);
        start = -1;
      }
    }
    for (int k = 1; k < my; ++k) std::memcpy(out.Row(y * my + k), dst, out.Stride());
  }
  return out;
}

zpl::Bitmap Box(int w, int h, int thickness, int rounding) {
  zpl::Bitmap out(w, h);
  const int r = std::clamp(rounding, 0, 8) * std::min(w, h) / 16;
  const int t = thickness;
  const int ri = std::max(0, r - t);
  for (int y = 0; y < h; ++y) {
    int inset = RoundedInset(y, h, r);
    if (y < t || y >= h - t) {
      Span(out, y, inset, w - inset);
      continue;
    }
    int innerInset = RoundedInset(y - t, h - 2 * t, ri);
    int innerX0 = t + innerInset, innerX1 = w - t - innerInset;
    Span(out, y, inset, std::max(innerX0, inset));
    Span(out, y, std::min(innerX1, w - inset), w - inset);
  }
  return out;
}

zpl::Bitmap Ellipse(int w, int h, int thickness) {
  zpl::Bitmap out(w, h);
  const double a = w / 2.0, b = h / 2.0;
  for (int y = 0; y < h; ++y) {
    int x0, x1;
    if (!EllipseRow(a, b, a, b, y, x0, x1)) continue;
    int i0, i1;
    if (EllipseRow(a - thickness, b - thickness, a, b, y, i0, i1)) {
      Span(out, y, x0, i0);
      Span(out, y, i1, x1);
    } else {
      Span(out, y, x0, x1);
    }
  }
  return out;
}

zpl::Bitmap Diagonal(int w, int h, int thickness, bool rising) {
  zpl::Bitmap out(w, h);
  const int run = std::max(0, w - thickness);
  for (int y = 0; y < h; ++y) {
    int along = h > 1 ? static_cast<int>(std::lround(static_cast<double>(run) * y / (h - 1))) : 0;
    int x = rising ? run - along : along;
    Span(out, y, x, x + thickness);
  }
  return out;
}

}  // namespace tw::preview
