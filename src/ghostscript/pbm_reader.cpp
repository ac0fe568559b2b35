// Only where documents are rendered here; on Windows the printer driver renders them.
#ifndef _WIN32

#include "ghostscript/pbm_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "zpl/decode.h"

namespace tw::ghostscript {
namespace {

// A header is a few dozen bytes; comments beyond this are not what a renderer writes.
constexpr std::size_t kMaxHeader = 4096;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A cursor over the header bytes received so far.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  bool AtEnd() const { return pos >= text.size(); }

  // Skips blanks and "#" comment lines; false when the bytes ran out first.
  bool SkipSpaceAndComments() {
    while (!AtEnd()) {
      if (text[pos] == '#') {
        std::size_t eol = text.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos) return false;
        pos = eol + 1;
      } else if (IsSpace(text[pos])) {
        ++pos;
      } else {
        return true;
      }
    }
    return false;
  }
};

}  // namespace

Result<bool> PbmReader::ParseHeader() {
  Cursor c{header_};
  auto fail = [&](std::string why) -> Result<bool> {
    state_ = State::Failed;
    return Fail(fmt::format("page {}: {}", pages_ + 1, why));
  };
  // Blanks between one page's raster and the next header are tolerated.
  if (!c.SkipSpaceAndComments()) return false;
  if (c.text.size() - c.pos < 2) return false;
  if (c.text.substr(c.pos, 2) != "P4") return fail("not a raw PBM page");
  c.pos += 2;
  if (c.AtEnd()) return false;
  if (!IsSpace(c.text[c.pos]) && c.text[c.pos] != '#') return fail("not a raw PBM page");

  int size[2] = {0, 0};
  for (int& value : size) {
    if (!c.SkipSpaceAndComments()) return false;
    if (!std::isdigit(static_cast<unsigned char>(c.text[c.pos]))) return fail("bad page size in header");
    std::int64_t v = 0;
    while (!c.AtEnd() && std::isdigit(static_cast<unsigned char>(c.text[c.pos]))) {
      v = v * 10 + (c.text[c.pos] - '0');
      if (v > zpl::kMaxImageSide) return fail("page too large");
      ++c.pos;
    }
    // The number may continue in bytes still to come.
    if (c.AtEnd()) return false;
    value = static_cast<int>(v);
  }
  // Exactly one blank ends the header; the raster starts right after it.
  if (!IsSpace(c.text[c.pos])) return fail("bad page size in header");
  ++c.pos;
  if (size[0] == 0 || size[1] == 0) return fail("page of no size");
  if (static_cast<std::int64_t>(size[0]) * size[1] > zpl::kMaxImagePixels) return fail("page too large");

  width_ = size[0];
  height_ = size[1];
  stride_ = (static_cast<std::size_t>(width_) + 7) / 8;
  raster_.assign(stride_ * static_cast<std::size_t>(height_), 0);
  filled_ = 0;
  header_.erase(0, c.pos);  // what follows the header belongs to the raster
  state_ = State::Raster;
  return true;
}

Result<void> PbmReader::Feed(std::string_view bytes) {
  if (state_ == State::Failed) return Fail("page stream already failed");
  std::string carry;  // raster bytes that arrived together with a header
  while (true) {
    if (state_ == State::Header) {
      header_.append(bytes);
      auto done = ParseHeader();
      if (!done) return std::unexpected(done.error());
      if (!*done) {
        if (header_.size() <= kMaxHeader) return {};
        state_ = State::Failed;
        return Fail(fmt::format("page {}: header too long", pages_ + 1));
      }
      carry = std::move(header_);
      header_.clear();
      bytes = carry;
      continue;
    }
    if (bytes.empty()) return {};
    std::size_t take = std::min(bytes.size(), raster_.size() - filled_);
    std::memcpy(raster_.data() + filled_, bytes.data(), take);
    filled_ += take;
    bytes.remove_prefix(take);
    if (filled_ == raster_.size()) {
      ++pages_;
      state_ = State::Header;
      onPage_(zpl::Bitmap::FromPackedRows(width_, height_, raster_.data(), stride_));
    }
  }
}

Result<void> PbmReader::Finish() const {
  if (state_ == State::Raster) {
    return Fail(fmt::format("page {}: truncated after {} of {} bytes", pages_ + 1, filled_, raster_.size()));
  }
  if (state_ == State::Header) {
    for (char ch : header_) {
      if (!IsSpace(ch)) return Fail(fmt::format("page {}: truncated header", pages_ + 1));
    }
  }
  return {};
}

}  // namespace tw::ghostscript

#endif  // !_WIN32
