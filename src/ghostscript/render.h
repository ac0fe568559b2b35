#pragma once
// Documents rendered to ZPL ourselves: Ghostscript rasterises each page to a 1-bit bitmap at the
// label printer's resolution and each page becomes one graphic-field label. This is how documents
// print where label printers sit behind a raw queue with no driver to render them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ghostscript/limits.h"
#include "util/error.h"
#include "zpl/bitmap.h"

namespace tw::ghostscript {

// The resolution of the common label printer.
inline constexpr int kLabelDpi = 203;

// The program and its arguments that write every page of fileName to standard output as raw PBM
// at `dpi`, with Ghostscript's own messages on standard error.
std::vector<std::string> buildRenderArgs(std::string_view fileName, int dpi);

// One page as a label: a page of exactly 4 x 6 inches at `dpi` is printed dot for dot; any other
// page is turned and scaled to fit the 4 x 6 inch label and centred on it.
std::string PageLabel(zpl::Bitmap page, int dpi);

// Where the labels of a document go, one page at a time as Ghostscript renders them.
using LabelSink = std::function<Result<void>(std::string_view label)>;

// Renders the document and hands `onLabel` one label per page, in page order; returns the number
// of pages. A run past one of `run`'s limits, or whose caller left, is killed and fails naming
// the reason, as does a failure of `onLabel`. A document that Ghostscript refuses or that gives no
// page is logged as "Error printing regular (non-raw) document: ..." followed by what Ghostscript
// said, and fails with the first of those.
Result<std::int64_t> RenderLabels(std::string_view fileName, const LabelSink& onLabel, const DocumentRun& run = {},
                                  int dpi = kLabelDpi);

}  // namespace tw::ghostscript
