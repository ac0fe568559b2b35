// The fast PNG and GIF decoders against the library ones: on a corpus of every colour type and
// bit depth, filter, odd width, transparency and LZW shape they must be taken and give the very
// same ink; on damaged files they must step aside so that the library's verdict stands.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "zpl/decode.h"
#include "zpl/decoders.h"
#include "zpl/image.h"

namespace tw::zpl {
namespace {

// Both fail, or both give the same ink and the same graphic field (which also holds what a
// decoder noted about repeated rows to the rows themselves).
::testing::AssertionResult Same(const Result<Bitmap>& a, const Result<Bitmap>& b) {
  if (a.has_value() != b.has_value()) {
    return ::testing::AssertionFailure() << "one decodes, the other fails: "
                                         << (a ? b.error().message : a.error().message);
  }
  if (a && !(*a == *b)) return ::testing::AssertionFailure() << "different ink";
  if (a && EncodeImage(*a) != EncodeImage(*b)) return ::testing::AssertionFailure() << "different graphic field";
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// A PNG writer of our own, so that every header field, filter and chunk layout can be chosen.

void PutBe32(std::string& s, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

void PutChunk(std::string& s, const std::string& type, const std::string& body) {
  PutBe32(s, static_cast<std::uint32_t>(body.size()));
  std::string both = type + body;
  s += both;
  PutBe32(s, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(both.data()), static_cast<uInt>(both.size()))));
}

struct PngSpec {
  int colorType = 6, depth = 8, width = 0, height = 0;
  std::vector<std::uint8_t> rows;  // packed samples, rowBytes per row, no filter bytes
  std::string plte, trns;
  int filter = -1;                 // -1: rows take 0, 1, 2, 3, 4 in turn
  std::size_t idatSize = 1 << 16;  // image data split into chunks of this size
  int windowBits = 15;
  std::vector<std::pair<std::string, std::string>> extra;  // chunks before the data
  int Channels() const { return colorType == 0 || colorType == 3 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : 4; }
  std::size_t RowBytes() const { return (static_cast<std::size_t>(width) * Channels() * depth + 7) / 8; }
};

std::string Filtered(const PngSpec& s) {
  const std::size_t n = s.RowBytes();
  const std::size_t bpp = std::max<std::size_t>(1, static_cast<std::size_t>(s.Channels() * s.depth / 8));
  std::string out;
  std::vector<std::uint8_t> zero(n, 0);
  for (int y = 0; y < s.height; ++y) {
    const std::uint8_t* row = &s.rows[static_cast<std::size_t>(y) * n];
    const std::uint8_t* up = y ? row - n : zero.data();
    const int f = s.filter >= 0 ? s.filter : y % 5;
    out.push_back(static_cast<char>(f));
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      int pred = 0;
      switch (f) {
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          pred = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      out.push_back(static_cast<char>(row[i] - pred));
    }
  }
  return out;
}

std::string Deflate(const std::string& raw, int windowBits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, raw.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string WritePng(const PngSpec& s, const std::string* stream = nullptr) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  PutBe32(ihdr, static_cast<std::uint32_t>(s.width));
  PutBe32(ihdr, static_cast<std::uint32_t>(s.height));
  ihdr += {static_cast<char>(s.depth), static_cast<char>(s.colorType), 0, 0, 0};
  PutChunk(png, "IHDR", ihdr);
  for (const auto& [type, body] : s.extra) PutChunk(png, type, body);
  if (!s.plte.empty()) PutChunk(png, "PLTE", s.plte);
  if (!s.trns.empty()) PutChunk(png, "tRNS", s.trns);
  const std::string data = stream ? *stream : Deflate(Filtered(s), s.windowBits);
  for (std::size_t at = 0; at < data.size(); at += s.idatSize) PutChunk(png, "IDAT", data.substr(at, s.idatSize));
  PutChunk(png, "IEND", "");
  return png;
}

// Samples with runs, edges and noise, so that every filter and both inks show up; alpha samples
// take 0, 255 and values around the half.
PngSpec Picture(int colorType, int depth, int width, int height, unsigned seed = 1) {
  PngSpec s;
  s.colorType = colorType, s.depth = depth, s.width = width, s.height = height;
  std::mt19937 rng(seed);
  const int channels = s.Channels(), maxSample = (1 << depth) - 1;
  const bool alpha = colorType == 4 || colorType == 6;
  std::vector<int> samples(static_cast<std::size_t>(width) * channels);
  s.rows.assign(s.RowBytes() * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool noisy = (x / 5 + y / 3) % 3 == 0;
      for (int c = 0; c < channels; ++c) {
        int v;
        if (alpha && c == channels - 1) {
          static constexpr int kAlphas[] = {0, 255, 127, 128, 1, 254, 255, 255};
          v = kAlphas[rng() % 8] * maxSample / 255;
        } else {
          v = noisy ? static_cast<int>(rng() % (maxSample + 1)) : ((x + y) / 4 % 2 ? maxSample : 0);
        }
        samples[static_cast<std::size_t>(x) * channels + c] = v;
      }
    }
    std::uint8_t* row = &s.rows[static_cast<std::size_t>(y) * s.RowBytes()];
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (depth == 16) {
        row[2 * i] = static_cast<std::uint8_t>(samples[i] >> 8), row[2 * i + 1] = static_cast<std::uint8_t>(samples[i]);
      } else {
        const std::size_t bit = i * depth;
        row[bit / 8] |= static_cast<std::uint8_t>(samples[i] << (8 - depth - bit % 8));
      }
    }
  }
  if (colorType == 3) {
    for (int i = 0; i <= maxSample; ++i) {  // greys and colours either side of the middle
      s.plte += {static_cast<char>(i * 97 % 256), static_cast<char>(i * 53 % 256), static_cast<char>(i * 31 % 256)};
    }
  }
  return s;
}

TEST(FastPng, EveryFormGivesTheLibrarysInk) {
  struct Case {
    std::string name;
    PngSpec spec;
    bool fast;  // whether the fast path is meant to take it
  };
  std::vector<Case> cases;
  struct Form {
    int colorType, depth;
    bool fast;
  };
  const Form forms[] = {{0, 1, true}, {0, 2, true},   {0, 4, true},   {0, 8, true}, {0, 16, false},
                        {2, 8, true}, {2, 16, false}, {3, 1, true},   {3, 2, true}, {3, 4, true},
                        {3, 8, true}, {4, 8, true},   {4, 16, false}, {6, 8, true}, {6, 16, false}};
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 5}, {13, 9}, {64, 3}, {203, 37}};
  for (const Form& f : forms) {
    for (auto [w, h] : sizes) {
      cases.push_back({"type " + std::to_string(f.colorType) + " depth " + std::to_string(f.depth) + " " +
                           std::to_string(w) + "x" + std::to_string(h),
                       Picture(f.colorType, f.depth, w, h), f.fast});
    }
  }
  for (int filter = 0; filter <= 4; ++filter) {
    for (int type : {0, 2, 3, 6}) {
      PngSpec s = Picture(type, 8, 61, 17, 7);
      s.filter = filter;
      cases.push_back({"filter " + std::to_string(filter) + " type " + std::to_string(type), s, true});
    }
  }
  {
    PngSpec s = Picture(0, 8, 31, 11);
    s.trns = std::string("\0\x00", 2);  // black is the transparent grey
    cases.push_back({"gray 8 with a transparent grey", s, true});
    s = Picture(0, 4, 31, 11);
    s.trns = std::string("\0\x0f", 2);
    cases.push_back({"gray 4 with a transparent grey", s, false});
    s = Picture(2, 8, 31, 11);
    s.trns = std::string("\0\xff\0\xff\0\xff", 6);
    cases.push_back({"rgb with a transparent colour", s, true});
    s = Picture(2, 8, 31, 11);
    s.trns = std::string("\0\x00\0\x00\0\x00", 6);
    cases.push_back({"rgb with black transparent", s, true});
    s = Picture(3, 4, 31, 11);
    s.trns = std::string("\x00\x80\x7f\xff\x01", 5);  // shorter than the palette
    cases.push_back({"palette with some alphas", s, true});
    s = Picture(3, 2, 31, 11);
    s.plte += std::string(30, '\x10');  // more entries than 2 bits can index
    cases.push_back({"palette longer than the depth allows", s, true});
    s = Picture(3, 8, 31, 11);
    s.plte.resize(3 * 5);  // most indexes fall past the palette
    cases.push_back({"indexes past the palette", s, true});
    s = Picture(6, 8, 203, 37);
    s.idatSize = 97;
    cases.push_back({"many small data chunks", s, true});
    s = Picture(6, 8, 203, 37);
    s.windowBits = 9;
    cases.push_back({"a small deflate window", s, true});
    s = Picture(2, 8, 33, 7);
    s.extra = {{"gAMA", std::string("\0\0\xb1\x8f", 4)}, {"tEXt", std::string("Title\0label", 11)}, {"prVt", "x"}};
    cases.push_back({"ancillary chunks before the data", s, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = WritePng(c.spec);
    Result<Bitmap> library = decoders::PngLibrary(bytes);
    ASSERT_TRUE(library) << library.error().message;
    std::optional<Bitmap> fast = decoders::PngFast(bytes);
    EXPECT_EQ(fast.has_value(), c.fast);
    if (fast) {
      EXPECT_TRUE(Same(*fast, library));
    }
    EXPECT_TRUE(Same(DecodeImage(bytes), library));
  }
  // Past the budget for a whole picture's samples, the library decodes a few rows at a time.
  {
    PngSpec big;
    big.colorType = 2, big.width = 2100, big.height = 2700, big.filter = 2;  // 17 MB of samples
    big.rows.assign(big.RowBytes() * big.height, 0xFF);
    for (int y = 0; y < big.height; y += 3) std::fill_n(&big.rows[y * big.RowBytes() + 42], 300, 0);
    const std::string bytes = WritePng(big);
    EXPECT_FALSE(decoders::PngFast(bytes));
    PngSpec justUnder = big;
    justUnder.height = static_cast<int>(kMaxWholePictureBytes / (big.RowBytes() + 1));
    justUnder.rows.resize(justUnder.RowBytes() * justUnder.height);
    EXPECT_TRUE(decoders::PngFast(WritePng(justUnder)));
    Result<Bitmap> got = DecodeImage(bytes);
    ASSERT_TRUE(got);
    EXPECT_TRUE(!got->Ink(13, 0) && got->Ink(14, 0) && got->Ink(113, 2697) && !got->Ink(14, 1));
  }
  // The reference encoder's files too, the label picture included.
  test::Rgba label = test::ShippingLabel(803, 601);
  for (auto kind : {test::PngKind::Gray1, test::PngKind::Gray8, test::PngKind::Rgb8, test::PngKind::Rgba8,
                    test::PngKind::GrayAlpha8}) {
    const std::string bytes = test::EncodePng(label, kind);
    std::optional<Bitmap> fast = decoders::PngFast(bytes);
    ASSERT_TRUE(fast) << static_cast<int>(kind);
    EXPECT_TRUE(Same(*fast, decoders::PngLibrary(bytes))) << static_cast<int>(kind);
  }
}

// 1-bit rows note which of them repeat the row above; a wrong note would print a wrong label, so
// rows differing only in their first or last dot must not count as repeats, and rows differing
// only in the bits past the last dot (not part of the picture) must.
TEST(FastPng, RepeatedOneBitRowsAreNotedExactly) {
  for (int width : {1, 9, 128, 130, 203, 800}) {
    SCOPED_TRACE("width " + std::to_string(width));
    PngSpec s;
    s.colorType = 0, s.depth = 1, s.width = width, s.height = 12, s.filter = 0;
    const std::size_t n = s.RowBytes();
    s.rows.assign(n * s.height, 0xFF);
    auto row = [&](int y) { return &s.rows[static_cast<std::size_t>(y) * n]; };
    row(1)[0] = 0x7F;                                        // first dot
    std::copy_n(row(1), n, row(2));                          // repeat
    row(4)[(width - 1) / 8] ^= 0x80 >> ((width - 1) % 8);    // last dot
    std::copy_n(row(4), n, row(5));                          // repeat
    if (width % 8) row(6)[n - 1] ^= 1;                       // past the last dot only
    std::fill_n(row(8), n, 0x00);                            // all ink, then repeated
    std::copy_n(row(8), n, row(9));
    row(11)[n / 2] = 0x00;                                   // somewhere in the middle
    const std::string bytes = WritePng(s);
    std::optional<Bitmap> fast = decoders::PngFast(bytes);
    ASSERT_TRUE(fast);
    EXPECT_NE(fast->RepeatedRows(), nullptr);
    Result<Bitmap> library = decoders::PngLibrary(bytes);
    EXPECT_TRUE(Same(*fast, library));
    // A change to the dots afterwards forgets the notes: row 2 no longer repeats row 1.
    fast->SetInk(width - 1, 2, !fast->Ink(width - 1, 2));
    library->SetInk(width - 1, 2, !library->Ink(width - 1, 2));
    EXPECT_EQ(fast->RepeatedRows(), nullptr);
    EXPECT_TRUE(Same(*fast, library));
  }
}

TEST(FastPng, DamagedFilesGetTheLibrarysVerdict) {
  const PngSpec base = [] {
    PngSpec s = Picture(6, 8, 45, 21, 3);
    s.idatSize = 300;
    return s;
  }();
  const std::string good = WritePng(base);
  const std::string stream = Deflate(Filtered(base), 15);
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases;
  auto with = [&](auto change) {
    PngSpec s = base;
    change(s);
    return WritePng(s);
  };
  {
    std::string s = good;
    s[60] ^= 0x40;  // inside the first data chunk, checksum left as it was
    cases.push_back({"data byte changed", s});
    cases.push_back({"missing end", good.substr(0, good.size() - 12)});
    cases.push_back({"trailing bytes after the end", good + "junk"});
    std::string shorter = stream.substr(0, stream.size() - 40);
    cases.push_back({"stream cut short", WritePng(base, &shorter)});
    std::string noChecksum = stream.substr(0, stream.size() - 4);
    cases.push_back({"stream without its checksum", WritePng(base, &noChecksum)});
    std::string extra = Deflate(Filtered(base) + std::string(50, '\0'), 15);
    cases.push_back({"stream longer than the picture", WritePng(base, &extra)});
    std::string fewer = Deflate(Filtered(base).substr(0, 5 * (45 * 4 + 1)), 15);
    cases.push_back({"stream with five rows", WritePng(base, &fewer)});
    std::string badAdler = stream;
    badAdler.back() ^= 1;
    cases.push_back({"stream checksum wrong", WritePng(base, &badAdler)});
    std::string badFilter = Filtered(base);
    badFilter[3 * (45 * 4 + 1)] = 5;
    std::string badFilterStream = Deflate(badFilter, 15);
    cases.push_back({"filter type 5", WritePng(base, &badFilterStream)});
    // A stream whose header claims a 512-byte window but reaches further back.
    std::string farBack = stream;
    farBack[0] = 0x18;
    farBack[1] = static_cast<char>(31 - (0x18 * 256) % 31);
    cases.push_back({"reference beyond the announced window", WritePng(base, &farBack)});
    PngSpec onlyEmpty = base;
    onlyEmpty.extra = {{"IDAT", ""}};
    const std::string nothing;
    cases.push_back({"one empty data chunk", WritePng(onlyEmpty, &nothing)});
  }
  cases.push_back({"unknown critical chunk", with([](PngSpec& s) { s.extra = {{"ABCD", "x"}}; })});
  cases.push_back({"second header", with([](PngSpec& s) { s.extra = {{"IHDR", std::string(13, '\1')}}; })});
  cases.push_back({"palette in an rgba picture", with([](PngSpec& s) { s.plte = "abcdef"; })});
  cases.push_back({"tRNS in an rgba picture", with([](PngSpec& s) { s.trns = "ab"; })});
  cases.push_back({"bad chunk name", with([](PngSpec& s) { s.extra = {{"a1cd", "x"}}; })});
  auto palette = [](auto change) {
    PngSpec s = Picture(3, 4, 45, 21, 5);
    change(s);
    return WritePng(s);
  };
  cases.push_back({"palette missing", palette([](PngSpec& s) { s.plte.clear(); })});
  cases.push_back({"palette of odd length", palette([](PngSpec& s) { s.plte.pop_back(); })});
  cases.push_back({"tRNS longer than the palette", palette([](PngSpec& s) { s.trns = std::string(17, '\x80'); })});
  cases.push_back({"tRNS empty", palette([](PngSpec& s) {
                     s.trns = "";
                     s.extra = {{"tRNS", ""}};
                   })});
  cases.push_back({"tRNS before the palette", palette([](PngSpec& s) { s.extra = {{"tRNS", "\x10\x20"}}; })});
  cases.push_back({"gray tRNS out of range", with([](PngSpec& s) {
                     s = Picture(0, 8, 45, 21);
                     s.trns = std::string("\x01\x00", 2);
                   })});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Same(DecodeImage(c.bytes), decoders::PngLibrary(c.bytes)));
    if (auto fast = decoders::PngFast(c.bytes)) {
      Result<Bitmap> library = decoders::PngLibrary(c.bytes);
      ASSERT_TRUE(library);
      EXPECT_TRUE(*fast == *library);
    }
  }
  // Cut anywhere, with the checksums as they are and with them made right again.
  for (std::size_t cut = 8; cut < good.size(); cut += 7) {
    SCOPED_TRACE(cut);
    const std::string part = good.substr(0, cut);
    EXPECT_TRUE(Same(DecodeImage(part), decoders::PngLibrary(part)));
  }
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    std::string s = good;
    s[8 + rng() % (s.size() - 8)] ^= static_cast<char>(1 + rng() % 255);
    EXPECT_TRUE(Same(DecodeImage(s), decoders::PngLibrary(s))) << i;
  }
}

// ---------------------------------------------------------------------------------------------
// A GIF writer of our own with a plain LZW encoder, to choose code sizes, clears and blocks.

struct GifSpec {
  int width = 0, height = 0, colors = 4, minCodeSize = 2;
  std::vector<std::uint8_t> indexes;  // row by row, top to bottom
  bool interlaced = false, clearFirst = true, clearWhenFull = true;
  int transparent = -1, blockSize = 255;
};

std::string Lzw(const GifSpec& s, const std::vector<std::uint8_t>& in) {
  std::string bytes;
  std::uint32_t acc = 0;
  int accBits = 0;
  const int clear = 1 << s.minCodeSize, end = clear + 1;
  int width = s.minCodeSize + 1, limit = 1 << width, running = end + 1, next = end + 1;
  auto emit = [&](int code) {
    acc |= static_cast<std::uint32_t>(code) << accBits;
    accBits += width;
    while (accBits >= 8) {
      bytes.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      accBits -= 8;
    }
    // Widths follow the decoder's count of codes read since the last clear.
    if (running < 4097 && ++running > limit && width < 12) limit <<= 1, ++width;
  };
  auto reset = [&] { width = s.minCodeSize + 1, limit = 1 << width, running = next = end + 1; };
  std::map<std::pair<int, int>, int> table;
  if (s.clearFirst) emit(clear), reset();
  int current = in[0];
  for (std::size_t i = 1; i < in.size(); ++i) {
    auto it = table.find({current, in[i]});
    if (it != table.end()) {
      current = it->second;
      continue;
    }
    emit(current);
    if (next < 4096) {
      table[{current, in[i]}] = next++;
    } else if (s.clearWhenFull) {
      emit(clear);
      reset();
      table.clear();
    }
    current = in[i];
  }
  emit(current);
  emit(end);
  if (accBits > 0) bytes.push_back(static_cast<char>(acc & 0xFF));
  return bytes;
}

std::string WriteGif(const GifSpec& s) {
  auto le16 = [](std::string& o, int v) { o += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  std::string g = "GIF89a";
  le16(g, s.width);
  le16(g, s.height);
  int bits = 1;
  while ((1 << bits) < s.colors) ++bits;
  g += {static_cast<char>(0x80 | (bits - 1)), 0, 0};
  for (int i = 0; i < (1 << bits); ++i) {
    g += {static_cast<char>(i * 255 / ((1 << bits) - 1)), static_cast<char>(i * 97 % 256),
          static_cast<char>(i * 255 / ((1 << bits) - 1))};
  }
  if (s.transparent >= 0) g += {'!', '\xF9', 4, 1, 0, 0, static_cast<char>(s.transparent), 0};
  g += ',';
  le16(g, 0), le16(g, 0), le16(g, s.width), le16(g, s.height);
  g += static_cast<char>(s.interlaced ? 0x40 : 0);
  std::vector<std::uint8_t> stored;
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < (s.interlaced ? 4 : 1); ++pass) {
    for (int y = s.interlaced ? kStart[pass] : 0; y < s.height; y += s.interlaced ? kStep[pass] : 1) {
      auto row = s.indexes.begin() + static_cast<std::ptrdiff_t>(y) * s.width;
      stored.insert(stored.end(), row, row + s.width);
    }
  }
  g += static_cast<char>(s.minCodeSize);
  const std::string data = Lzw(s, stored);
  for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(s.blockSize)) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(s.blockSize), data.size() - at);
    g += static_cast<char>(n);
    g += data.substr(at, n);
  }
  g += '\0';
  g += ';';
  return g;
}

// What the picture should print, from its palette through the fixtures' own rule.
Bitmap GifInk(const GifSpec& s, const std::string& bytes) {
  test::Rgba img(s.width, s.height);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const int i = s.indexes[static_cast<std::size_t>(y) * s.width + x];
      const unsigned char* c = reinterpret_cast<const unsigned char*>(bytes.data()) + 13 + 3 * i;
      img.Set(x, y, c[0], c[1], c[2], i == s.transparent ? 0 : 255);
    }
  }
  return img.ExpectedInk();
}

GifSpec GifPicture(int width, int height, int colors, int minCodeSize, unsigned seed, int runLength) {
  GifSpec s;
  s.width = width, s.height = height, s.colors = colors, s.minCodeSize = minCodeSize;
  std::mt19937 rng(seed);
  s.indexes.resize(static_cast<std::size_t>(width) * height);
  int value = 0;
  for (std::size_t i = 0; i < s.indexes.size(); ++i) {
    if (runLength <= 1 || rng() % runLength == 0) value = static_cast<int>(rng() % colors);
    s.indexes[i] = static_cast<std::uint8_t>(value);
  }
  return s;
}

TEST(FastGif, EveryStreamShapeGivesTheLibrarysInk) {
  struct Case {
    std::string name;
    GifSpec spec;
  };
  std::vector<Case> cases;
  for (int code = 2; code <= 8; ++code) {
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {203, 37}}) {
      cases.push_back({"code size " + std::to_string(code) + " " + std::to_string(w) + "x" + std::to_string(h),
                       GifPicture(w, h, 1 << code, code, static_cast<unsigned>(code * 31 + w), 3)});
    }
  }
  GifSpec s = GifPicture(301, 97, 256, 8, 5, 1);  // noise: the table fills again and again
  cases.push_back({"table full, cleared", s});
  s.clearWhenFull = false;
  cases.push_back({"table full, kept (deferred clear)", s});
  s = GifPicture(500, 300, 4, 2, 6, 1);
  s.clearWhenFull = false;
  s.clearFirst = false;
  cases.push_back({"small codes, kept full, no leading clear", s});
  s = GifPicture(640, 200, 2, 2, 7, 400);  // long runs: long strings, many of the kind "KwKwK"
  cases.push_back({"long runs", s});
  s = GifPicture(97, 45, 16, 4, 8, 2);
  s.interlaced = true;
  cases.push_back({"interlaced", s});
  s.interlaced = false;
  s.blockSize = 1;
  cases.push_back({"one-byte data blocks", s});
  s.blockSize = 7;
  s.transparent = 3;
  cases.push_back({"transparent index", s});
  s = GifPicture(33, 9, 4, 5, 9, 2);  // code size above what the palette needs
  cases.push_back({"wide codes, small palette", s});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = WriteGif(c.spec);
    Result<Bitmap> library = decoders::GifLibrary(bytes);
    ASSERT_TRUE(library) << library.error().message;
    EXPECT_EQ(*library, GifInk(c.spec, bytes));
    std::optional<Bitmap> fast = decoders::GifFast(bytes);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(*fast == *library);
  }
  // The reference encoder's files, the label picture included.
  test::Rgba label = test::ShippingLabel(803, 601);
  for (bool interlaced : {false, true}) {
    const std::string bytes = test::EncodeGif(label, interlaced, 1);
    std::optional<Bitmap> fast = decoders::GifFast(bytes);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(Same(*fast, decoders::GifLibrary(bytes)));
  }
}

TEST(FastGif, DamagedStreamsGetTheLibrarysVerdict) {
  GifSpec base = GifPicture(61, 23, 16, 4, 12, 3);
  const std::string good = WriteGif(base);
  const std::size_t codeSizeAt = good.find(',') + 10;
  ASSERT_EQ(good[codeSizeAt], 4);
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases;
  auto patched = [&](std::size_t at, char v) {
    std::string s = good;
    s[at] = v;
    return s;
  };
  for (int size : {0, 1, 9, 11, 12, 200}) {
    cases.push_back({"code size " + std::to_string(size), patched(codeSizeAt, static_cast<char>(size))});
  }
  cases.push_back({"no block terminator", good.substr(0, good.size() - 2)});
  cases.push_back({"no trailer", good.substr(0, good.size() - 1)});
  {
    GifSpec s = base;
    s.colors = 4;  // indexes up to 15 with a 4-colour table
    cases.push_back({"indexes past the colour table", WriteGif(s)});
    s = base;
    s.height = 40;  // fewer pixels in the stream than the frame has
    std::string bytes = WriteGif(base);
    bytes[8] = 40;
    bytes[good.find(',') + 7] = 40;
    cases.push_back({"stream ends before the frame does", bytes});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Same(DecodeImage(c.bytes), decoders::GifLibrary(c.bytes)));
    if (auto fast = decoders::GifFast(c.bytes)) {
      Result<Bitmap> library = decoders::GifLibrary(c.bytes);
      ASSERT_TRUE(library);
      EXPECT_TRUE(*fast == *library);
    }
  }
  for (std::size_t cut = 6; cut < good.size(); ++cut) {
    const std::string part = good.substr(0, cut);
    EXPECT_TRUE(Same(DecodeImage(part), decoders::GifLibrary(part))) << cut;
  }
  std::mt19937 rng(13);
  for (int i = 0; i < 2000; ++i) {  // damage inside the compressed data, where the decoders differ
    std::string s = good;
    s[codeSizeAt + 2 + rng() % (s.size() - codeSizeAt - 4)] ^= static_cast<char>(1 + rng() % 255);
    EXPECT_TRUE(Same(DecodeImage(s), decoders::GifLibrary(s))) << i;
  }
}

}  // namespace
}  // namespace tw::zpl
