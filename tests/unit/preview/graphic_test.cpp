// ^GF and ~DG data in each of its encodings, and what bad data gives.
#include "preview/graphic.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "preview/draw.h"
#include "preview/preview.h"
#include "util/base64.h"
#include "zpl/gf.h"

namespace tw::preview {
namespace {

// 21 x 6 dots: a frame, a diagonal and a row that repeats the one above.
zpl::Bitmap Pattern() {
  zpl::Bitmap b(21, 6);
  for (int x = 0; x < 21; ++x) b.SetInk(x, 0), b.SetInk(x, 1);
  for (int y = 0; y < 6; ++y) b.SetInk(0, y), b.SetInk(20, y);
  for (int y = 2; y < 6; ++y) b.SetInk(3 * y, y);
  return b;
}

std::string Raw(const zpl::Bitmap& b) {
  std::string raw;
  for (int y = 0; y < b.Height(); ++y) raw.append(reinterpret_cast<const char*>(b.Row(y)), b.Stride());
  return raw;
}

std::string Hex(const std::string& raw) {
  std::string out;
  for (unsigned char c : raw) out += fmt::format("{:02X}", c);
  return out;
}

std::string WithCrc(const std::string& kind, const std::string& encoded) {
  return fmt::format(":{}:{}:{:04X}", kind, encoded, Crc16(encoded));
}

std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

Label Draw(const std::string& zpl) {
  auto job = Render(zpl, Options{64, 32, 203});
  EXPECT_TRUE(job);
  return job && !job->labels.empty() ? std::move(job->labels[0]) : Label{};
}

TEST(PreviewGraphic, EveryEncodingDrawsTheSameDots) {
  const zpl::Bitmap pattern = Pattern();
  const std::string raw = Raw(pattern);
  const int bytes = static_cast<int>(raw.size()), row = static_cast<int>(pattern.Stride());
  std::string compressed;
  zpl::AppendGraphicFieldData(compressed, pattern);
  std::string lower = Hex(raw);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string type, data;
  };
  const Case cases[] = {
      {"hex", "A", Hex(raw)},
      {"hex in lines", "A", Hex(raw.substr(0, 6)) + "\r\n" + Hex(raw.substr(6))},
      {"lower-case hex", "A", lower},
      {"compressed", "A", compressed},
      {"B64", "A", WithCrc("B64", util::EncodeBase64(raw))},
      {"Z64", "A", WithCrc("Z64", util::EncodeBase64(Deflate(raw)))},
      {"lower-case CRC", "A",
       [&] {
         std::string s = WithCrc("Z64", util::EncodeBase64(Deflate(raw)));
         for (std::size_t k = s.size() - 4; k < s.size(); ++k) s[k] = static_cast<char>(std::tolower(s[k]));
         return s;
       }()},
      {"binary", "B", raw},
  };
  zpl::Bitmap expected(64, 32);
  Place(expected, pattern, 9, 5, Ink::kBlack);
  for (const Case& c : cases) {
    Label l = Draw(fmt::format("^XA^FO9,5^GF{},{},{},{},{}^FS^XZ", c.type, bytes, bytes, row, c.data));
    EXPECT_TRUE(l.picture == expected) << c.name;
    EXPECT_TRUE(l.warnings.empty()) << c.name << ": " << (l.warnings.empty() ? "" : l.warnings[0]);
  }
  // Binary data may hold the bytes that start commands.
  const std::string carets = "\x5E\x7E\x5E\x7E";
  Label b = Draw("^XA^FO0,0^GFB,4,4,2," + carets + "^FS^XZ");
  EXPECT_EQ(b.picture.Row(0)[0], 0x5E);
  EXPECT_EQ(b.picture.Row(1)[1], 0x7E);
  EXPECT_TRUE(b.warnings.empty());
}

TEST(PreviewGraphic, BadDataIsClippedOrRefusedWithAWarning) {
  const std::string raw = Raw(Pattern());
  std::string badCrc = WithCrc("Z64", util::EncodeBase64(Deflate(raw)));
  badCrc.back() = badCrc.back() == '0' ? '1' : '0';
  std::string badBase64 = "@@@@";
  struct Case {
    const char* name;
    std::string field;
    std::string warning;  // the start of the label's first warning
    int ink;              // dots printed
  };
  const Case cases[] = {
      {"CRC mismatch", "^GFA,18,18,3," + badCrc, "^GF: graphic refused: its CRC does not match", 0},
      {"not base64", "^GFA,18,18,3," + WithCrc("B64", badBase64), "^GF: graphic refused: illegal base64", 0},
      {"no CRC", "^GFA,18,18,3,:B64:AAAA", "^GF: base64 graphic without its CRC", 0},
      {"a count across a row end", "^GFA,6,6,3,RF", "", 48},
      {"damaged Z64", "^GFA,18,18,3," + WithCrc("Z64", util::EncodeBase64("not zlib")),
       "^GF: graphic refused: its compressed", 0},
      {"fewer bytes than claimed", "^GFA,18,18,3,FFFFFF", "^GF: graphic data has 3 of the 18 bytes", 24},
      {"more bytes than claimed", "^GFA,3,3,3,FFFFFF,FFFFFF", "^GF: graphic data longer than its byte count", 24},
      {"stray character", "^GFA,3,3,3,FF*FFFF", "^GF: unexpected character '*'", 24},
      {"repeat of no row", "^GFA,6,6,3,:FFFFFF", "", 24},
      {"binary cut short by the end of the job", "^GFB,10,10,5,\xFF\xFF", "^GF: graphic data has 2 of the 10 bytes",
       16},
      {"claim past every label", "^GFA,99999999,99999999,100,FF", "^GF of 800 x 999999 dots refused", 0},
      {"claim over the byte limit", "^GFA,20000000,20000000,1999,FF", "^GF: graphic of 20000000 bytes refused", 0},
      {"no row width", "^GFA,4,4,0,FFFF", "^GF: graphic with no size", 0},
  };
  for (const Case& c : cases) {
    // Binary data runs to its byte count whatever it holds, so a short one ends the job.
    const bool binary = c.field.starts_with("^GFB");
    Label l = Draw("^XA^FO0,0" + c.field + (binary ? "" : "^FS^XZ"));
    int ink = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 64; ++x) ink += l.picture.Ink(x, y);
    }
    EXPECT_EQ(ink, c.ink) << c.name;
    if (c.warning.empty()) {
      EXPECT_TRUE(l.warnings.empty()) << c.name << ": " << l.warnings[0];
    } else {
      ASSERT_FALSE(l.warnings.empty()) << c.name;
      EXPECT_TRUE(l.warnings[0].starts_with(c.warning)) << c.name << ": " << l.warnings[0];
    }
  }
  EXPECT_EQ(Draw("^XA^FO0,0^GFC,4,4,2,abcd^FS^XZ").notDrawn, std::vector<std::string>{"^GFC"});
}

}  // namespace
}  // namespace tw::preview
