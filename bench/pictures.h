#pragma once
// The pictures of the image-label benchmarks: one 800 x 1200 carrier label (frame, address text
// as bars, a barcode, a grey logo) in each format the label endpoint takes. zpl_bench makes them
// in memory and bench_pictures writes the same bytes to files for the node peers, so both sides
// convert identical input.

#include <array>
#include <string>

#include "unit/zpl/fixtures.h"

namespace tw::bench {

struct Picture {
  const char* name;  // as the tables show it
  const char* file;  // as bench_pictures writes it
  std::string (*encode)(const zpl::test::Rgba&);
};

inline const zpl::test::Rgba& CarrierLabel() {
  static const zpl::test::Rgba label = zpl::test::ShippingLabel(800, 1200);
  return label;
}

// 1-bit PNG is how carriers deliver labels; the rest are what other shipping tools upload.
inline constexpr Picture kPictures[] = {
    {"png-1bit", "png-1bit.png",
     [](const zpl::test::Rgba& i) { return zpl::test::EncodePng(i, zpl::test::PngKind::Gray1); }},
    {"png-rgba", "png-rgba.png",
     [](const zpl::test::Rgba& i) { return zpl::test::EncodePng(i, zpl::test::PngKind::Rgba8); }},
    {"png-gray8", "png-gray8.png",
     [](const zpl::test::Rgba& i) { return zpl::test::EncodePng(i, zpl::test::PngKind::Gray8); }},
    {"jpeg", "jpeg.jpg", [](const zpl::test::Rgba& i) { return zpl::test::EncodeJpeg(i, true, 90); }},
    {"gif", "gif.gif", [](const zpl::test::Rgba& i) { return zpl::test::EncodeGif(i); }},
    {"tiff", "tiff.tif", [](const zpl::test::Rgba& i) { return zpl::test::EncodeTiff(i); }},
    {"bmp-24bit", "bmp-24bit.bmp", [](const zpl::test::Rgba& i) { return zpl::test::EncodeBmp(i, 24); }},
};
inline constexpr int kPictureCount = sizeof(kPictures) / sizeof(kPictures[0]);

// The encoded bytes of picture `n`, made once.
inline const std::string& PictureBytes(int n) {
  static const auto all = [] {
    std::array<std::string, kPictureCount> files;
    for (int k = 0; k < kPictureCount; ++k) files[k] = kPictures[k].encode(CarrierLabel());
    return files;
  }();
  return all[n];
}

}  // namespace tw::bench
