#include "preview/graphic.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "util/base64.h"

namespace tw::preview {
namespace {

// Value of a hexadecimal digit, or -1.
constexpr std::array<std::int8_t, 256> MakeHexTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return t;
}
constexpr std::array<std::int8_t, 256> kHex = MakeHexTable();

// The stream of half-bytes of an ASCII graphic, written left to right, row after row, into a
// zeroed buffer of the claimed size.
class NibbleWriter {
 public:
  NibbleWriter(std::uint8_t* out, std::size_t rowBytes, std::size_t limit)
      : out_(out), row_(rowBytes * 2), limit_(limit * 2) {}

  bool Full() const { return at_ >= limit_; }
  std::size_t Written() const { return at_; }

  // `n` copies of digit `d`; a run may go on past a row's end, as the data stream does.
  void Run(std::size_t n, unsigned d) {
    n = std::min(n, limit_ - at_);
    if (d == 0) {  // the buffer is zero already
      at_ += n;
      return;
    }
    if ((at_ & 1) && n) Put(d), --n;
    std::size_t bytes = n / 2;
    std::memset(out_ + at_ / 2, static_cast<int>(d * 0x11u), bytes);
    at_ += bytes * 2;
    if (n & 1) Put(d);
  }
  // The rest of the current row filled with `d` (',' and '!'); a row is always completed.
  void FillRow(unsigned d) { Run(row_ - at_ % row_, d); }
  // The rest of the row copied from the row above (':'); a blank row when there is none.
  void RepeatRow() {
    if (at_ < row_) {
      FillRow(0);
      return;
    }
    std::size_t end = at_ + std::min(row_ - at_ % row_, limit_ - at_);
    // Rows are a whole number of bytes, so the row above has the same half-byte alignment.
    if ((at_ & 1) && at_ < end) Put(Nibble(at_ - row_));
    std::size_t bytes = (end - at_) / 2;
    std::memcpy(out_ + at_ / 2, out_ + (at_ - row_) / 2, bytes);
    at_ += bytes * 2;
    if (at_ < end) Put(Nibble(at_ - row_));
  }

 private:
  unsigned Nibble(std::size_t i) const { return (i & 1) ? out_[i / 2] & 0x0F : out_[i / 2] >> 4; }
  void Put(unsigned d) {
    if (at_ & 1) {
      out_[at_ / 2] |= static_cast<std::uint8_t>(d);
    } else {
      out_[at_ / 2] = static_cast<std::uint8_t>(d << 4);
    }
    ++at_;
  }

  std::uint8_t* out_;
  std::size_t row_;
  std::size_t limit_;
  std::size_t at_ = 0;
};

// Expands compressed ASCII hexadecimal; returns the number of data bytes it read past the claim
// (0 when the data fits).
std::size_t ExpandAscii(std::string_view data, NibbleWriter& w, std::string& problem) {
  std::size_t count = 0;
  std::size_t k = 0;
  for (; k < data.size() && !w.Full(); ++k) {
    unsigned char c = static_cast<unsigned char>(data[k]);
    int hex = kHex[c];
    if (hex >= 0) {
      w.Run(count ? count : 1, static_cast<unsigned>(hex));
      count = 0;
    } else if (c >= 'G' && c <= 'Y') {
      count += c - 'G' + 1u;
    } else if (c >= 'g' && c <= 'z') {
      count += (c - 'g' + 1u) * 20;
    } else if (c == ',') {
      w.FillRow(0);
      count = 0;
    } else if (c == '!') {
      w.FillRow(0xF);
      count = 0;
    } else if (c == ':') {
      w.RepeatRow();
      count = 0;
    } else if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
      continue;
    } else if (problem.empty()) {
      problem = fmt::format("unexpected character {:?} in graphic data", static_cast<char>(c));
    }
  }
  std::size_t extra = 0;
  for (; k < data.size(); ++k) {
    char c = data[k];
    if (c != '\r' && c != '\n' && c != ' ') ++extra;
  }
  return extra;
}

// Inflates zlib data into at most `limit` bytes.
bool Inflate(std::string_view in, std::vector<std::uint8_t>& out, std::size_t limit, bool& overflow) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  out.resize(std::min<std::size_t>(limit, std::max<std::size_t>(in.size() * 4, 4096)));
  int rc = Z_OK;
  std::size_t produced = 0;
  while (rc == Z_OK) {
    if (produced == out.size()) {
      if (out.size() >= limit) {
        overflow = true;
        break;
      }
      out.resize(std::min(limit, out.size() * 2));
    }
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&z, Z_NO_FLUSH);
    produced = out.size() - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  out.resize(produced);
  return rc == Z_STREAM_END || rc == Z_OK || overflow;
}

}  // namespace

std::uint16_t Crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

DecodedGraphic DecodeGraphic(std::string_view data, GraphicFormat format, long long totalBytes, long long bytesPerRow,
                             long long maxBytes) {
  DecodedGraphic result;
  auto refuse = [&](std::string why) {
    result.warnings.push_back(std::move(why));
    return std::move(result);
  };
  if (bytesPerRow <= 0 || totalBytes <= 0) return refuse("graphic with no size");
  if (totalBytes > maxBytes || bytesPerRow > maxBytes) {
    return refuse(fmt::format("graphic of {} bytes refused: over the limit of {}", totalBytes, maxBytes));
  }
  // Rows are whole: a claim that is not a multiple of the row is cut to whole rows.
  const std::size_t row = static_cast<std::size_t>(bytesPerRow);
  const std::size_t rows = static_cast<std::size_t>(totalBytes) / row;
  if (rows == 0) return refuse("graphic smaller than one row");
  const std::size_t limit = rows * row;
  const long long width = bytesPerRow * 8;
  if (width > 1'000'000'000) return refuse("graphic too wide");
  std::vector<std::uint8_t> bytes;
  std::size_t decoded = 0, extra = 0;

  while (!data.empty() && (data.front() == '\r' || data.front() == '\n' || data.front() == ' ')) data.remove_prefix(1);
  const bool b64 = data.starts_with(":B64:") || data.starts_with(":b64:");
  const bool z64 = data.starts_with(":Z64:") || data.starts_with(":z64:");
  if (format == GraphicFormat::kAscii && (b64 || z64)) {
    std::string_view body = data.substr(5);
    std::size_t colon = body.rfind(':');
    if (colon == std::string_view::npos) return refuse("base64 graphic without its CRC");
    std::string_view crcText = body.substr(colon + 1);
    body = body.substr(0, colon);
    while (!crcText.empty() && (crcText.back() == '\r' || crcText.back() == '\n' || crcText.back() == ' ')) {
      crcText.remove_suffix(1);
    }
    unsigned crc = 0;
    bool crcOk = crcText.size() == 4;
    for (char c : crcText) {
      int h = kHex[static_cast<unsigned char>(c)];
      if (h < 0) crcOk = false;
      crc = crc * 16 + static_cast<unsigned>(std::max(h, 0));
    }
    std::string clean;
    clean.reserve(body.size());
    for (char c : body) {
      if (c != '\r' && c != '\n') clean += c;
    }
    if (!crcOk || Crc16(clean) != crc) return refuse("graphic refused: its CRC does not match its data");
    auto raw = util::DecodeBase64(clean);
    if (!raw) return refuse("graphic refused: " + raw.error().message);
    if (b64) {
      bytes.assign(raw->begin(), raw->begin() + static_cast<std::ptrdiff_t>(std::min(raw->size(), limit)));
      extra = raw->size() - bytes.size();
    } else {
      bool overflow = false;
      if (!Inflate(*raw, bytes, limit, overflow)) return refuse("graphic refused: its compressed data is damaged");
      if (overflow) extra = 1;
    }
    decoded = bytes.size();
  } else if (format == GraphicFormat::kBinary) {
    std::size_t n = std::min(data.size(), limit);
    bytes.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    decoded = n;
    extra = data.size() - n;
  } else {
    // Hexadecimal is written straight into the picture: its rows are exactly the data's rows.
    result.image = zpl::Bitmap(static_cast<int>(width), static_cast<int>(rows));
    NibbleWriter w(result.image.Row(0), row, limit);
    std::string problem;
    extra = ExpandAscii(data, w, problem);
    decoded = w.Written() / 2;
    if (!problem.empty()) result.warnings.push_back(problem);
  }
  if (decoded < limit) {
    result.warnings.push_back(fmt::format("graphic data has {} of the {} bytes it claims", decoded, limit));
  }
  if (extra > 0) result.warnings.push_back("graphic data longer than its byte count: the rest is ignored");

  const std::size_t haveRows = (decoded + row - 1) / row;
  if (format == GraphicFormat::kAscii && !b64 && !z64) {
    // Rows the data never reached are left out: they would draw nothing.
    if (haveRows < rows) {
      result.image =
          zpl::Bitmap::FromPackedRows(static_cast<int>(width), static_cast<int>(haveRows), result.image.Row(0), row);
    }
  } else {
    bytes.resize(haveRows * row);
    result.image = zpl::Bitmap::FromPackedRows(static_cast<int>(width), static_cast<int>(haveRows), bytes.data(), row);
  }
  return result;
}

}  // namespace tw::preview
