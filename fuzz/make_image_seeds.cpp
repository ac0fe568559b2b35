// Writes the seed pictures of the image fuzzer: small pictures of each format made by the
// reference encoders, each behind the byte that picks its decoder entry (image_fuzz.cpp); with a
// second folder, the PNG and GIF seeds of the picture_paths fuzzer there as well.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "unit/zpl/fixtures.h"

using namespace tw::zpl::test;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR [PICTURE_PATHS_DIR]\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  auto save = [&](const std::string& name, char entry, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << entry << bytes;
  };
  Rgba small(12, 9);
  small.FillRect(2, 2, 9, 6, 0, 0, 0);
  small.Set(0, 0, 100, 100, 100, 128);
  small.Set(11, 8, 0, 0, 0, 0);

  Rgba twoColours(10, 5);
  twoColours.FillRect(1, 1, 6, 3, 0, 0, 0);

  save("png-gray1", 0, EncodePng(small, PngKind::Gray1));
  save("png-rgba8-interlaced", 0, EncodePng(small, PngKind::Rgba8, true));
  save("png-palette4", 0, EncodePng(small, PngKind::Palette4));
  save("png-gray16", 0, EncodePng(small, PngKind::Gray16));
  save("jpeg-color", 1, EncodeJpeg(small, false, 50));
  save("jpeg-gray-progressive", 1, EncodeJpeg(small, true, 50, true));
  save("gif", 2, EncodeGif(small));
  save("gif-interlaced-transparent", 2, EncodeGif(small, true, 0));
  save("tiff", 3, EncodeTiff(small));
  save("bmp-1", 4, EncodeBmp(twoColours, 1));
  save("bmp-4", 4, EncodeBmp(small, 4));
  save("bmp-8-topdown", 4, EncodeBmp(small, 8, true));
  save("bmp-24", 4, EncodeBmp(small, 24));
  save("bmp-32", 4, EncodeBmp(small, 32));
  save("sniffed-png", 5, EncodePng(small, PngKind::Rgb8));
  save("sniffed-jpeg", 5, EncodeJpeg(small, false, 50));
  save("sniffed-gif", 5, EncodeGif(small));
  save("sniffed-tiff", 5, EncodeTiff(small));
  save("sniffed-bmp", 5, EncodeBmp(small, 24));
  // A carrier label shrunk so the label steps (trim, fit) have ink edges to work on.
  save("sniffed-label", 5, EncodePng(ShippingLabel(80, 120), PngKind::Gray1));

  if (argc == 3) {
    // picture_paths: 1 for GIF, 2 for PNG with its checksums made right after each change.
    dir = argv[2];
    std::filesystem::create_directories(dir);
    const std::pair<const char*, PngKind> kinds[] = {
        {"png-gray1", PngKind::Gray1},       {"png-gray8", PngKind::Gray8},           {"png-gray16", PngKind::Gray16},
        {"png-rgb8", PngKind::Rgb8},         {"png-rgba8", PngKind::Rgba8},           {"png-rgba16", PngKind::Rgba16},
        {"png-palette4", PngKind::Palette4}, {"png-gray-alpha8", PngKind::GrayAlpha8}};
    for (auto [name, kind] : kinds) save(name, 2, EncodePng(small, kind));
    save("png-rgba8-interlaced", 2, EncodePng(small, PngKind::Rgba8, true));
    save("gif", 1, EncodeGif(small));
    save("gif-interlaced-transparent", 1, EncodeGif(small, true, 0));
    save("gif-label", 1, EncodeGif(ShippingLabel(40, 60)));
  }
  return 0;
}
