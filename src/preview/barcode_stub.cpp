// Stand-in until the symbol encoders are built in: every barcode is reported as not drawn.
#include "preview/barcode.h"

namespace tw::preview {

std::expected<BarcodeImage, std::string> RenderBarcode(const BarcodeRequest&) {
  return std::unexpected(std::string("barcode symbols are not built into this program"));
}

}  // namespace tw::preview
