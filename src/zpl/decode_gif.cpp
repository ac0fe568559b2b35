// GIF, the first frame only. giflib reads the headers and colour tables either way; the pixels
// go through our own LZW decoder straight into ink, and anything it does not take (a damaged or
// unusual stream) is decoded again by giflib from the start, which then gives the result or the
// refusal.

#include <gif_lib.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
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

// An open file positioned at the first frame's pixel data (just past its LZW code size).
struct Frame {
  Reader reader;
  GifHandle gif;
  int width = 0;  // of the picture: from (0, 0) to the frame's far corner
  int height = 0;
  int colorCount = 0;
  ink::IndexInk lut{};
};

Result<void> OpenFrame(std::string_view data, Frame& f) {
  f.reader.data = data;
  int code = 0;
  f.gif.reset(DGifOpen(&f.reader, ReadFromMemory, &code));
  if (!f.gif) return GifFail(code);
  GifFileType* gif = f.gif.get();

  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifFail(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return Fail("gif: no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &function, &block) == GIF_ERROR) return GifFail(gif->Error);
      // Only a control extension before the first frame applies to it.
      if (function == GRAPHICS_EXT_FUNC_CODE && block) transparent = TransparentIndex(block);
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifFail(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return GifFail(gif->Error);
    break;
  }

  const GifImageDesc& frame = gif->Image;
  if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
      frame.Left + frame.Width > gif->SWidth || frame.Top + frame.Height > gif->SHeight) {
    return Fail("gif: frame bounds larger than image bounds");
  }
  // Outside the frame nothing was painted: transparent, so white paper.
  f.width = frame.Left + frame.Width;
  f.height = frame.Top + frame.Height;
  if (auto ok = ink::CheckSize(f.width, f.height); !ok) return std::unexpected(ok.error());
  const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colors) return Fail("gif: no color table");
  f.colorCount = std::min(colors->ColorCount, 256);
  for (int i = 0; i < f.colorCount; ++i) {
    const GifColorType& c = colors->Colors[i];
    f.lut[i] = ink::NearerBlack8(c.Red, c.Green, c.Blue, 255);
  }
  if (transparent >= 0 && transparent < f.colorCount) f.lut[transparent] = false;
  return {};
}

// Interlaced frames store rows in four passes: every 8th from 0, every 8th from 4, every 4th
// from 2, every 2nd from 1. Calls `row(frameRow)` in stored order.
template <class Row>
bool ForEachStoredRow(bool interlaced, int height, Row row) {
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
    const int start = interlaced ? kStart[pass] : 0, step = interlaced ? kStep[pass] : 1;
    for (int r = start; r < height; r += step) {
      if (!row(r)) return false;
    }
  }
  return true;
}

// Writes one frame row of palette indexes as ink at its place in the picture.
void PlaceRow(const Frame& f, const std::uint8_t* indexes, int frameRow, Bitmap& bitmap,
              std::vector<std::uint8_t>& inkRow) {
  const GifImageDesc& frame = f.gif->Image;
  const int y = frame.Top + frameRow;
  if (frame.Left == 0) {
    ink::FromIndex(indexes, frame.Width, f.lut, bitmap.Row(y));
    return;
  }
  std::memset(inkRow.data(), 0, inkRow.size());
  ink::FromIndex(indexes, frame.Width, f.lut, inkRow.data());
  for (int x = 0; x < frame.Width; ++x) {
    if ((inkRow[x >> 3] >> (7 - (x & 7))) & 1) bitmap.SetInk(frame.Left + x, y);
  }
}

constexpr int kMaxCodes = 4096;

// Plain LZW as GIF uses it, whole frame at once: every code's string is a run of earlier
// output (the previous code's string plus one more byte), so the table keeps only where that
// run starts and how long it is, and decoding a code is one copy. Gives false for anything
// but a well-formed stream that fills the frame, leaving the verdict to giflib: a code not yet
// defined, an end code or the end of the data before the last pixel, a colour index past the
// table, a code size outside 2..8, a data block chain without its terminator.
// `out` holds `total` bytes plus kMaxCodes of slack for the string that crosses the end.
bool DecodeLzw(std::string_view in, int minCodeSize, int colorCount, std::uint8_t* out, std::size_t total) {
  if (minCodeSize < 2 || minCodeSize > 8) return false;
  // The data blocks, joined, with zeros after them for the word-at-a-time bit reader.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(in.size() + 8);
  for (std::size_t at = 0;;) {
    if (at >= in.size()) return false;
    const std::size_t n = static_cast<std::uint8_t>(in[at++]);
    if (n == 0) break;
    if (in.size() - at < n) return false;
    bytes.insert(bytes.end(), in.data() + at, in.data() + at + n);
    at += n;
  }
  const std::uint64_t bitCount = static_cast<std::uint64_t>(bytes.size()) * 8;
  bytes.resize(bytes.size() + 8, 0);

  struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
  };
  std::array<Entry, kMaxCodes> table;
  const int clear = 1 << minCodeSize, end = clear + 1;
  // `running` counts codes read since the last clear the way the format's reference decoder
  // does, which decides when codes widen; new entries go at running - 2.
  int bits = minCodeSize + 1, limit = 1 << bits, running = end + 1, next = end + 1;
  bool havePrevious = false;
  std::size_t prevOffset = 0, prevLength = 0, pos = 0;
  std::uint64_t bitPos = 0;
  while (pos < total) {
    if (bitPos + static_cast<unsigned>(bits) > bitCount) return false;
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + (bitPos >> 3), 4);
    const int code = static_cast<int>((word >> (bitPos & 7)) & ((1u << bits) - 1));
    bitPos += static_cast<unsigned>(bits);
    if (running < kMaxCodes + 1 && ++running > limit && bits < 12) {
      limit <<= 1;
      ++bits;
    }
    if (code == clear) {
      bits = minCodeSize + 1;
      limit = 1 << bits;
      running = next = end + 1;
      havePrevious = false;
      continue;
    }
    if (code == end) return false;
    const int slot = running - 2;
    std::size_t length;
    if (code < clear) {
      if (code >= colorCount) return false;
      out[pos] = static_cast<std::uint8_t>(code);
      length = 1;
    } else if (code < next) {
      const Entry e = table[code];
      std::memcpy(out + pos, out + e.offset, e.length);  // ends at or before pos
      length = e.length;
    } else if (code == slot && code == next && havePrevious) {
      // The string being defined: the previous one and its own first byte.
      std::memcpy(out + pos, out + prevOffset, prevLength);
      out[pos + prevLength] = out[prevOffset];
      length = prevLength + 1;
    } else {
      return false;
    }
    if (havePrevious && slot == next && slot < kMaxCodes) {
      table[slot] = {static_cast<std::uint32_t>(prevOffset), static_cast<std::uint32_t>(prevLength + 1)};
      ++next;
    }
    havePrevious = true;
    prevOffset = pos;
    prevLength = length;
    pos += length;
  }
  return true;
}

}  // namespace

std::optional<Bitmap> GifFast(std::string_view data) {
  Frame f;
  if (!OpenFrame(data, f)) return std::nullopt;
  const GifImageDesc& frame = f.gif->Image;
  // giflib has read (and bounded) the LZW code size: the byte just before its position.
  const std::size_t at = f.reader.offset;
  if (at == 0 || at > data.size()) return std::nullopt;
  const int minCodeSize = static_cast<std::uint8_t>(data[at - 1]);

  const std::size_t total = static_cast<std::size_t>(frame.Width) * static_cast<std::size_t>(frame.Height);
  // Larger frames go through giflib a line at a time.
  if (total > static_cast<std::size_t>(kMaxWholePictureBytes)) return std::nullopt;
  auto indexes = std::make_unique_for_overwrite<std::uint8_t[]>(total + kMaxCodes + 1);
  if (!DecodeLzw(data.substr(at), minCodeSize, f.colorCount, indexes.get(), total)) return std::nullopt;

  Bitmap bitmap(f.width, f.height);
  std::vector<std::uint8_t> inkRow(bitmap.Stride());
  std::size_t stored = 0;
  ForEachStoredRow(frame.Interlace, frame.Height, [&](int r) {
    PlaceRow(f, indexes.get() + stored, r, bitmap, inkRow);
    stored += static_cast<std::size_t>(frame.Width);
    return true;
  });
  return bitmap;
}

Result<Bitmap> GifLibrary(std::string_view data) {
  Frame f;
  if (auto ok = OpenFrame(data, f); !ok) return std::unexpected(ok.error());
  const GifImageDesc& frame = f.gif->Image;
  Bitmap bitmap(f.width, f.height);
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  std::vector<std::uint8_t> inkRow(bitmap.Stride());
  std::optional<int> error;
  bool valid = true;
  ForEachStoredRow(frame.Interlace, frame.Height, [&](int r) {
    if (DGifGetLine(f.gif.get(), line.data(), frame.Width) == GIF_ERROR) {
      error = f.gif->Error;
      return false;
    }
    for (GifPixelType index : line) {
      if (index >= f.colorCount) return valid = false;
    }
    PlaceRow(f, line.data(), r, bitmap, inkRow);
    return true;
  });
  if (!valid) return Fail("gif: invalid pixel value");
  if (error) return GifFail(*error);
  return bitmap;
}

Result<Bitmap> Gif(std::string_view data) {
  if (auto fast = GifFast(data)) return std::move(*fast);
  return GifLibrary(data);
}

}  // namespace tw::zpl::decoders
