// PNG through libpng, one row (or one interlace pass row) at a time: every form, and the judge of
// every file the fast path does not take.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "zpl/decode.h"
#include "zpl/decoders.h"
#include "zpl/ink.h"

namespace tw::zpl::decoders {
namespace {

struct Reader {
  std::string_view data;
  std::size_t offset = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (reader->data.size() - reader->offset < length) png_error(png, "unexpected EOF");
  std::memcpy(out, reader->data.data() + reader->offset, length);
  reader->offset += length;
}

void OnError(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  *text = message;
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// Owns the libpng read and info structures.
struct PngHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngHandle() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// How the rows look after the transforms chosen for the picture.
enum class Layout { Bits1, Index8, Gray8, Rgb8, Rgba8, Gray16, Rgb16, Rgba16 };

// Everything the decoding needs lives here, constructed before setjmp, so a longjmp out of
// libpng skips no destructor.
struct Work {
  Reader reader;
  std::string error;
  PngHandle handle;
  Bitmap bitmap;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> inkRow;
  ink::IndexInk palette{};
  Layout layout = Layout::Rgba8;
};

void ConvertRow(const Work& w, int width, std::uint8_t* out) {
  const std::uint8_t* px = w.row.data();
  switch (w.layout) {
    case Layout::Bits1: {
      // Grey level 0 prints, so ink is the inverse of the stored bits.
      std::size_t bytes = (static_cast<std::size_t>(width) + 7) / 8, i = 0;
      for (; i + 8 <= bytes; i += 8) {  // a word at a time: this loop is most of a 1-bit decode
        std::uint64_t word;
        std::memcpy(&word, px + i, 8);
        word = ~word;
        std::memcpy(out + i, &word, 8);
      }
      for (; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(~px[i]);
      if (width & 7) out[bytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (width & 7));
      break;
    }
    case Layout::Index8:
      ink::FromIndex(px, width, w.palette, out);
      break;
    case Layout::Gray8:
      ink::FromGray8(px, width, out);
      break;
    case Layout::Rgb8:
      ink::FromRgb8(px, width, 3, out);
      break;
    case Layout::Rgba8:
      ink::FromRgba8(px, width, out);
      break;
    case Layout::Gray16:
      ink::FromGray16(px, width, out);
      break;
    case Layout::Rgb16:
      ink::FromRgb16(px, width, out);
      break;
    case Layout::Rgba16:
      ink::FromRgba16(px, width, out);
      break;
  }
}

// Chooses libpng's transforms so that rows arrive in one of the layouts above.
void ChooseLayout(Work& w, bool interlaced) {
  png_structp png = w.handle.png;
  png_infop info = w.handle.info;
  int colorType = png_get_color_type(png, info);
  int depth = png_get_bit_depth(png, info);
  bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    if (depth < 8) png_set_packing(png);
    png_colorp colors = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colors, &count);
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    if (trns) png_get_tRNS(png, info, &alphas, &alphaCount, nullptr);
    // Indexes past the palette read as opaque black.
    w.palette.fill(true);
    for (int i = 0; i < count && i < 256; ++i) {
      unsigned a = i < alphaCount ? alphas[i] : 255;
      w.palette[i] = ink::NearerBlack8(colors[i].red, colors[i].green, colors[i].blue, a);
    }
    w.layout = Layout::Index8;
    return;
  }
  if (trns) png_set_tRNS_to_alpha(png);
  bool gray = (colorType & PNG_COLOR_MASK_COLOR) == 0;
  bool alpha = trns || (colorType & PNG_COLOR_MASK_ALPHA) != 0;
  if (gray && !alpha) {
    if (depth == 1 && !interlaced) {
      w.layout = Layout::Bits1;
    } else if (depth < 8) {
      png_set_expand_gray_1_2_4_to_8(png);
      w.layout = Layout::Gray8;
    } else {
      w.layout = depth == 16 ? Layout::Gray16 : Layout::Gray8;
    }
    return;
  }
  if (gray) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  if (depth == 16) {
    w.layout = alpha ? Layout::Rgba16 : Layout::Rgb16;
  } else {
    w.layout = alpha ? Layout::Rgba8 : Layout::Rgb8;
  }
}

// The part of decoding that may longjmp; only plain values live in this frame past setjmp.
bool Run(Work& w) {
  png_structp png = w.handle.png;
  png_infop info = w.handle.info;
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_read_fn(png, &w.reader, ReadFromMemory);
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_malloc_max(png, 8 * 1024 * 1024);  // decompressed text and profile chunks
  png_set_chunk_cache_max(png, 1000);
  // Accept back-references across the whole 32 KiB window whatever the stream's header says, as
  // the one-call inflater of the fast path does: both give the same verdict on the same bytes.
  png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
  png_read_info(png, info);

  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  if (auto ok = ink::CheckSize(width, height); !ok) {
    w.error = ok.error().message;
    return false;
  }
  bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  ChooseLayout(w, interlaced);
  png_read_update_info(png, info);

  w.row.assign(png_get_rowbytes(png, info), 0);
  w.bitmap = Bitmap(static_cast<int>(width), static_cast<int>(height));
  if (!interlaced) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, w.row.data(), nullptr);
      ConvertRow(w, static_cast<int>(width), w.bitmap.Row(static_cast<int>(y)));
    }
  } else {
    // Without libpng's interlace handling each pass arrives as its own smaller rows, whose
    // pixels are placed straight into the bitmap: no full-size buffer is needed.
    w.inkRow.assign(w.bitmap.Stride(), 0);
    for (int pass = 0; pass < 7; ++pass) {
      png_uint_32 rows = PNG_PASS_ROWS(height, pass), cols = PNG_PASS_COLS(width, pass);
      if (rows == 0 || cols == 0) continue;
      for (png_uint_32 r = 0; r < rows; ++r) {
        png_read_row(png, w.row.data(), nullptr);
        std::memset(w.inkRow.data(), 0, w.inkRow.size());
        ConvertRow(w, static_cast<int>(cols), w.inkRow.data());
        int y = static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass));
        for (png_uint_32 c = 0; c < cols; ++c) {
          if ((w.inkRow[c >> 3] >> (7 - (c & 7))) & 1) {
            w.bitmap.SetInk(static_cast<int>(PNG_COL_FROM_PASS_COL(c, pass)), y);
          }
        }
      }
    }
  }
  // Damage after the last row (a bad checksum, a missing end) does not take the picture back.
  return true;
}

}  // namespace

Result<Bitmap> PngLibrary(std::string_view data) {
  Work w;
  w.reader.data = data;
  w.handle.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &w.error, OnError, OnWarning);
  if (!w.handle.png) return Fail("png: out of memory");
  w.handle.info = png_create_info_struct(w.handle.png);
  if (!w.handle.info) return Fail("png: out of memory");
  if (!Run(w)) return Fail("png: " + (w.error.empty() ? std::string("invalid data") : w.error));
  return std::move(w.bitmap);
}

Result<Bitmap> Png(std::string_view data) {
  if (auto fast = PngFast(data)) return std::move(*fast);
  return PngLibrary(data);
}

}  // namespace tw::zpl::decoders
