#pragma once
// Documents rendered to ZPL ourselves: Ghostscript rasterises each page to a 1-bit bitmap at the
// label printer's resolution and each page becomes one graphic-field label. This is how documents
// print where label printers sit behind a raw queue with no driver to render them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Renders the document and returns one label per page, in page order, as one job. A document that
// Ghostscript refuses or that gives no page is logged as "Error printing regular (non-raw)
// document: ..." followed by what Ghostscript said, and fails with the first of those.
Result<std::string> RenderLabels(std::string_view fileName, int dpi = kLabelDpi);

}  // namespace tw::ghostscript
