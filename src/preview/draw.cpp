#include "preview/draw.h"

#include <algorithm>
#include <bit>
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
    case 'N':
      return Turn::kN;
    case 'R':
      return Turn::kR;
    case 'I':
      return Turn::kI;
    case 'B':
      return Turn::kB;
    default:
      return otherwise;
  }
}

namespace {

// Eight bytes as one number, the first byte most significant (the order of the dots).
std::uint64_t LoadDots(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

// The inner loops of Place on whole bytes, eight at a time: `op` works on any unsigned width.
template <typename Op>
void Bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, Op op) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t d, v;
    std::memcpy(&d, dst + i, 8);
    std::memcpy(&v, src + i, 8);
    op(d, v);
    std::memcpy(dst + i, &d, 8);
  }
  for (; i < n; ++i) op(dst[i], src[i]);
}
// Part bytes shifted right by s (1..7), the byte before `src` supplying the high bits.
template <typename Op>
void Shifted(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, int s, Op op) {
  const std::uint8_t* before = src - 1;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v = (LoadDots(src + i) >> s) | (static_cast<std::uint64_t>(before[i]) << (64 - s));
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    std::uint64_t d;
    std::memcpy(&d, dst + i, 8);
    op(d, v);
    std::memcpy(dst + i, &d, 8);
  }
  for (; i < n; ++i) op(dst[i], static_cast<std::uint8_t>((src[i] >> s) | (before[i] << (8 - s))));
}

// Place for one kind of ink: `op(dst, v)` lays eight dots `v` on a label byte.
template <typename Op>
void PlaceWith(zpl::Bitmap& label, const zpl::Bitmap& part, long long x, long long y, Op op) {
  const long long lw = label.Width(), lh = label.Height();
  if (part.Empty() || x >= lw || y >= lh || x + part.Width() <= 0 || y + part.Height() <= 0) return;
  const long long y0 = std::max(0LL, y), y1 = std::min(lh, y + part.Height());
  const long long x0 = std::max(0LL, x), x1 = std::min(lw, x + part.Width());
  const long long firstByte = x0 >> 3, lastByte = (x1 - 1) >> 3;
  const std::uint8_t headMask = static_cast<std::uint8_t>(0xFFu >> (x0 & 7));
  const std::uint8_t tailMask = static_cast<std::uint8_t>(0xFF00u >> (((x1 - 1) & 7) + 1));
  const long long stride = static_cast<long long>(part.Stride());
  // Label byte k takes the part's bytes i = k - q (shifted right by s) and i - 1 (the rest).
  const long long q = x >= 0 ? x / 8 : -((-x + 7) / 8);
  const int s = static_cast<int>(x - q * 8);
  // Bytes whose part bytes all lie inside the row and that need no edge mask.
  const long long fastFirst = std::max(firstByte + 1, q + (s ? 1 : 0));
  const long long fastLast = std::min(lastByte - 1, q + stride - 1);
  auto checked = [&](const std::uint8_t* src, long long k) {
    long long i = k - q;
    unsigned lo = (i >= 0 && i < stride) ? src[i] : 0u;
    unsigned hi = (s && i - 1 >= 0 && i - 1 < stride) ? src[i - 1] : 0u;
    std::uint8_t v = static_cast<std::uint8_t>((lo >> s) | (hi << (8 - s)));
    if (k == firstByte) v &= headMask;
    if (k == lastByte) v &= tailMask;
    return v;
  };
  for (long long ly = y0; ly < y1; ++ly) {
    const std::uint8_t* src = part.Row(static_cast<int>(ly - y));
    std::uint8_t* dst = label.Row(static_cast<int>(ly));
    long long k = firstByte;
    for (; k <= lastByte && k < fastFirst; ++k) op(dst[k], checked(src, k));
    if (k <= fastLast) {
      const std::size_t n = static_cast<std::size_t>(fastLast - k + 1);
      if (s == 0) {
        Bytes(dst + k, src + (k - q), n, op);
      } else {
        Shifted(dst + k, src + (k - q), n, s, op);
      }
      k = fastLast + 1;
    }
    for (; k <= lastByte; ++k) op(dst[k], checked(src, k));
  }
}

}  // namespace

void Place(zpl::Bitmap& label, const zpl::Bitmap& part, long long x, long long y, Ink ink) {
  switch (ink) {
    case Ink::kBlack:
      PlaceWith(label, part, x, y, [](auto& d, auto v) { d |= v; });
      break;
    case Ink::kWhite:
      PlaceWith(label, part, x, y, [](auto& d, auto v) { d &= static_cast<decltype(v)>(~v); });
      break;
    case Ink::kReverse:
      PlaceWith(label, part, x, y, [](auto& d, auto v) { d ^= v; });
      break;
  }
}

zpl::Bitmap Rotate(const zpl::Bitmap& part, Turn turn) {
  const int w = part.Width(), h = part.Height();
  if (turn == Turn::kN) return part;
  zpl::Bitmap out = turn == Turn::kI ? zpl::Bitmap(w, h) : zpl::Bitmap(h, w);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = part.Row(y);
    for (int x = 0; x < w; ++x) {
      if (row[x >> 3] == 0) {  // eight blank dots at once
        x |= 7;
        continue;
      }
      if (!((row[x >> 3] >> (7 - (x & 7))) & 1)) continue;
      switch (turn) {
        case Turn::kR:
          out.SetInk(h - 1 - y, x);
          break;
        case Turn::kI:
          out.SetInk(w - 1 - x, h - 1 - y);
          break;
        case Turn::kB:
          out.SetInk(y, w - 1 - x);
          break;
        case Turn::kN:
          break;
      }
    }
  }
  return out;
}

void RotatePoint(Turn turn, int w, int h, int& x, int& y) {
  int px = x, py = y;
  switch (turn) {
    case Turn::kN:
      break;
    case Turn::kR:
      x = h - py, y = px;
      break;
    case Turn::kI:
      x = w - px, y = h - py;
      break;
    case Turn::kB:
      x = py, y = w - px;
      break;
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
