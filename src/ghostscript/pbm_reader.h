#pragma once
// Reading a stream of raw PBM ("P4") pages as it arrives, the way Ghostscript's pbmraw device
// writes them one after another to its output.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "zpl/bitmap.h"

namespace tw::ghostscript {

class PbmReader {
 public:
  // Gets each page as soon as its last byte has arrived, in stream order.
  using PageSink = std::function<void(zpl::Bitmap page)>;
  explicit PbmReader(PageSink onPage) : onPage_(std::move(onPage)) {}

  // Takes the next bytes of the stream. Fails on a header that is not a P4 header (comment lines
  // starting with "#" are allowed between its fields) or that announces a page too large to be a
  // label; after a failure the reader takes nothing more.
  Result<void> Feed(std::string_view bytes);
  // Fails when the stream ended inside a page or a header.
  Result<void> Finish() const;

  int Pages() const { return pages_; }

 private:
  enum class State { Header, Raster, Failed };
  // Parses header_ when it is complete; false when more bytes are needed.
  Result<bool> ParseHeader();

  PageSink onPage_;
  State state_ = State::Header;
  std::string header_;
  int width_ = 0;
  int height_ = 0;
  std::size_t stride_ = 0;
  std::vector<std::uint8_t> raster_;
  std::size_t filled_ = 0;
  int pages_ = 0;
};

}  // namespace tw::ghostscript
