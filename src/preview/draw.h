#pragma once
// Drawing on 1-bit pictures: the shapes of the graphic commands, quarter turns, and placing a
// field's picture on the label in black, white or reversed.

#include "zpl/bitmap.h"

namespace tw::preview {

enum class Ink { kBlack, kWhite, kReverse };

// Orientation of a field: N normal, R a quarter turn clockwise, I upside down, B a quarter turn
// counter-clockwise (read from bottom to top).
enum class Turn { kN, kR, kI, kB };
Turn TurnFromLetter(char letter, Turn otherwise);

// Copies `part` onto `label` with its top-left dot at (x, y), clipped to the label. Black sets
// the part's dots, white clears them, reverse flips them.
void Place(zpl::Bitmap& label, const zpl::Bitmap& part, long long x, long long y, Ink ink);
// `part` turned by `turn`.
zpl::Bitmap Rotate(const zpl::Bitmap& part, Turn turn);
// Where point (x, y) of a w x h picture goes when the picture is turned (corners map to
// corners; coordinates are dot edges, not dot centres).
void RotatePoint(Turn turn, int w, int h, int& x, int& y);
// `part` with each dot repeated mx times across and my times down.
zpl::Bitmap Magnify(const zpl::Bitmap& part, int mx, int my);

// A box w x h with a border `thickness` dots wide and corners rounded by `rounding` (0..8,
// eighths of half the shorter side).
zpl::Bitmap Box(int w, int h, int thickness, int rounding);
// An ellipse inside w x h with a border `thickness` dots wide (a circle when w == h).
zpl::Bitmap Ellipse(int w, int h, int thickness);
// A line across a w x h box, `thickness` dots wide horizontally; `rising` goes from the bottom
// left to the top right, otherwise from the top left to the bottom right.
zpl::Bitmap Diagonal(int w, int h, int thickness, bool rising);

}  // namespace tw::preview
