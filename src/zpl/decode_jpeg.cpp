// JPEG through libjpeg-turbo, one scanline at a time.

#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "zpl/decode.h"
#include "zpl/decoders.h"
#include "zpl/ink.h"

namespace tw::zpl::decoders {
namespace {

// Progressive files can hold any number of scans, each one a full pass over the coefficients;
// more than this is a denial-of-service pattern, not a picture.
constexpr int kMaxScans = 500;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}
// A stream that ends early would be padded with grey; a label with a missing part must not
// print as if whole, so that one warning fails the picture.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "unexpected EOF");
    std::longjmp(err->jump, 1);
  }
}

void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    std::longjmp(err->jump, 1);
  }
}

struct Work {
  ErrorManager err{};
  jpeg_decompress_struct cinfo{};
  jpeg_progress_mgr progress{};
  bool created = false;
  Bitmap bitmap;
  std::vector<std::uint8_t> row;
  std::string error;
  ~Work() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// CMYK scanlines as libjpeg gives them; Adobe files store the inks inverted.
void FromCmyk(const std::uint8_t* px, int width, bool inverted, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, px += 4) {
    std::uint32_t c = px[0], m = px[1], y = px[2], k = px[3];
    if (inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    std::uint32_t white = 65535 - k * 257;
    std::uint32_t r = (65535 - c * 257) * white / 65535;
    std::uint32_t g = (65535 - m * 257) * white / 65535;
    std::uint32_t b = (65535 - y * 257) * white / 65535;
    if (ink::NearerBlack(r, g, b)) out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
  }
}

bool Run(Work& w, std::string_view data) {
  j_decompress_ptr cinfo = &w.cinfo;
  if (setjmp(w.err.jump)) return false;

  jpeg_create_decompress(cinfo);
  w.created = true;
  cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
  w.progress.progress_monitor = OnProgress;
  cinfo->progress = &w.progress;
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  jpeg_read_header(cinfo, TRUE);

  if (auto ok = ink::CheckSize(cinfo->image_width, cinfo->image_height); !ok) {
    w.error = ok.error().message;
    return false;
  }
  bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  bool gray = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  cinfo->out_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(cinfo);

  int width = static_cast<int>(cinfo->output_width);
  w.bitmap = Bitmap(width, static_cast<int>(cinfo->output_height));
  w.row.assign(static_cast<std::size_t>(width) * cinfo->output_components, 0);
  JSAMPROW rows[1] = {w.row.data()};
  while (cinfo->output_scanline < cinfo->output_height) {
    int y = static_cast<int>(cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, rows, 1) != 1) break;
    std::uint8_t* out = w.bitmap.Row(y);
    if (cmyk) {
      FromCmyk(w.row.data(), width, cinfo->saw_Adobe_marker, out);
    } else if (gray) {
      ink::FromGray8(w.row.data(), width, out);
    } else {
      ink::FromRgb8(w.row.data(), width, 3, out);
    }
  }
  jpeg_abort_decompress(cinfo);
  return true;
}

}  // namespace

Result<Bitmap> Jpeg(std::string_view data) {
  Work w;
  w.cinfo.err = jpeg_std_error(&w.err.pub);
  w.err.pub.error_exit = OnError;
  w.err.pub.emit_message = OnMessage;
  if (!Run(w, data)) {
    return Fail("jpeg: " + (w.error.empty() ? std::string(w.err.message) : w.error));
  }
  return std::move(w.bitmap);
}

}  // namespace tw::zpl::decoders
