// GIF through giflib: the first frame only, one line at a time.

#include <gif_lib.h>

#include <array>
#include <cstring>
#include <memory>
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

int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), reader->data.size() - reader->offset);
  std::memcpy(out, reader->data.data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

std::unexpected<Error> GifFail(int code) {
  const char* text = GifErrorString(code);
  return Fail(std::string("gif: ") + (text ? text : "invalid data"));
}

// The transparent colour index from a graphic control extension, or -1.
int TransparentIndex(const GifByteType* block) {
  if (block[0] >= 4 && (block[1] & 0x01)) return block[4];
  return -1;
}

}  // namespace

Result<Bitmap> Gif(std::string_view data) {
  Reader reader;
  reader.data = data;
  int code = 0;
  GifHandle gif(DGifOpen(&reader, ReadFromMemory, &code));
  if (!gif) return GifFail(code);

  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return GifFail(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return Fail("gif: no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR) return GifFail(gif->Error);
      // Only a control extension before the first frame applies to it.
      if (function == GRAPHICS_EXT_FUNC_CODE && block) transparent = TransparentIndex(block);
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return GifFail(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return GifFail(gif->Error);
    break;
  }

  const GifImageDesc& frame = gif->Image;
  if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
      frame.Left + frame.Width > gif->SWidth || frame.Top + frame.Height > gif->SHeight) {
    return Fail("gif: frame bounds larger than image bounds");
  }
  // The picture runs from (0, 0) to the frame's far corner; outside the frame nothing was
  // painted, which reads as transparent and so prints.
  int width = frame.Left + frame.Width, height = frame.Top + frame.Height;
  if (auto ok = ink::CheckSize(width, height); !ok) return std::unexpected(ok.error());
  const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colors) return Fail("gif: no color table");

  ink::IndexInk lut{};
  std::array<bool, 256> known{};
  for (int i = 0; i < colors->ColorCount && i < 256; ++i) {
    const GifColorType& c = colors->Colors[i];
    lut[i] = ink::NearerBlack8(c.Red, c.Green, c.Blue, 255);
    known[i] = true;
  }
  if (transparent >= 0 && transparent < colors->ColorCount) lut[transparent] = true;

  Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    if (y < frame.Top) {
      std::memset(bitmap.Row(y), 0xFF, bitmap.Stride());
      bitmap.Row(y)[bitmap.Stride() - 1] &= bitmap.LastByteMask();
    } else {
      for (int x = 0; x < frame.Left; ++x) bitmap.SetInk(x, y);
    }
  }

  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  std::vector<std::uint8_t> inkRow(bitmap.Stride());
  auto place = [&](int row) {
    for (GifPixelType index : line) {
      if (!known[index]) return false;
    }
    int y = frame.Top + row;
    if (frame.Left == 0) {
      ink::FromIndex(line.data(), frame.Width, lut, bitmap.Row(y));
      return true;
    }
    std::memset(inkRow.data(), 0, inkRow.size());
    ink::FromIndex(line.data(), frame.Width, lut, inkRow.data());
    for (int x = 0; x < frame.Width; ++x) {
      if ((inkRow[x >> 3] >> (7 - (x & 7))) & 1) bitmap.SetInk(frame.Left + x, y);
    }
    return true;
  };
  // Interlaced frames deliver rows in four passes: every 8th from 0, every 8th from 4, every
  // 4th from 2, every 2nd from 1.
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
    for (int row = start; row < frame.Height; row += step) {
      if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return GifFail(gif->Error);
      if (!place(row)) return Fail("gif: invalid pixel value");
    }
  }
  return bitmap;
}

}  // namespace tw::zpl::decoders
