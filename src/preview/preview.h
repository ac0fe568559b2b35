#pragma once
// ZPL labels drawn as the printer would print them: one 1-bit picture per label format
// ("^XA ... ^XZ"), with what could not be drawn and why.
//
// Pure functions: nothing is kept between calls, so stored graphics (~DG) live for one job.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "zpl/bitmap.h"

namespace tw::preview {

// Bounds on what one job may cost; past them a label is clipped or refused with a warning.
// A side of a label in dots (^PW, ^LL, the request's size): 8000 is 39 in at 203 dpi, 13 in at
// 600 dpi, more than any label printer prints.
inline constexpr int kMaxSideDots = 8000;
// Dots of one label (4 MB of picture): a 4 x 6 in label at 600 dpi is 8.6 million.
inline constexpr long long kMaxLabelDots = 32'000'000;
// Labels drawn from one job; later formats are counted and skipped.
inline constexpr int kMaxLabels = 100;
// Dots of all the labels of a job together (32 MB of pictures: a hundred 4 x 6 in labels at
// 203 dpi take a third of it). Labels past it are not drawn.
inline constexpr long long kMaxJobDots = 256'000'000;
// Lines of one ^FB text block.
inline constexpr int kMaxBlockLines = 1000;
// Bytes of one graphic (^GF, ~DG) once decoded.
inline constexpr long long kMaxGraphicBytes = 16'000'000;
// Stored graphics (~DG) of one job, in bytes.
inline constexpr long long kMaxStoredGraphicBytes = 16'000'000;
// Wall time of one job; the label being drawn when it runs out is returned as far as it got.
inline constexpr int kMaxJobMilliseconds = 3000;

struct Options {
  // Label size in dots when the format has no ^PW / ^LL; 0 takes 4 x 6 in at `dpi`.
  int widthDots = 0;
  int heightDots = 0;
  // Printer resolution, for the default size and the sizes of the bitmap fonts and MaxiCode;
  // 0 means 8 dots per mm (203 dpi).
  int dpi = 0;
};

// One text field as drawn: its text after decoding and where its ink fell on the label.
struct DrawnText {
  std::string text;                    // UTF-8
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // ink bounds on the label, x1 and y1 exclusive; all 0 if none
};

struct Label {
  zpl::Bitmap picture;  // ink = 1; exactly the label's size in dots
  int dpi = 203;
  int copies = 1;                     // ^PQ: counted, drawn once
  std::vector<std::string> notDrawn;  // commands (e.g. "^BQ") that had an effect we could not draw
  std::vector<std::string> warnings;  // limits reached, bad data, values clipped
  std::vector<DrawnText> texts;
};

struct Job {
  std::vector<Label> labels;
  std::vector<std::string> warnings;  // about the job as a whole (formats skipped, time out)
};

// Draws every label format of `zpl`. Fails only when the bytes hold no ZPL label format at all
// (an EPL2 or DPL label, say): "preview is for ZPL labels".
Result<Job> Render(std::string_view zpl, const Options& options = {});

// A 1-bit greyscale PNG of `picture` (white paper, black ink) with its resolution recorded.
Result<std::string> EncodePng(const zpl::Bitmap& picture, int dpi);

// What a preview answer carries for each label.
struct Picture {
  std::string png;
  int width = 0, height = 0, dpi = 0;
  std::vector<std::string> warnings;  // the label's and the job's warnings, and "not drawn: ^XX"
};

// Render and EncodePng together: the preview of the ZPL the service would print.
Result<std::vector<Picture>> PreviewPictures(std::string_view zpl, const Options& options = {});

// The preview answer's body: {"labels": [{"png": "data:image/png;base64,...", "width": dots,
// "height": dots, "dpi": n, "warnings": [...]}]}.
std::string PreviewJson(const std::vector<Picture>& pictures);

}  // namespace tw::preview
