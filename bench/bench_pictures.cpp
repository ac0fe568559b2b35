// Writes the benchmark pictures (pictures.h) into a folder, for the peers that run in node.
// Usage: bench_pictures DIR

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pictures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (int n = 0; n < tw::bench::kPictureCount; ++n) {
    const std::string& bytes = tw::bench::PictureBytes(n);
    std::ofstream out(dir / tw::bench::kPictures[n].file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / tw::bench::kPictures[n].file).c_str());
      return 1;
    }
  }
  return 0;
}
