#pragma once
// fopen for a std::filesystem::path: the wide call on Windows, so that no folder name is lost
// on the way through a narrow string.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "util/error.h"

namespace tw::util {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// fopen's modes ("rb", "wb", "ab"); nullptr and errno set on failure.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// A new file for writing in binary, failing when the path exists already (O_EXCL): the C
// library of mingw (msvcrt) does not know fopen's "x".
std::FILE* CreateNewFile(const std::filesystem::path& path);

// The whole content of a file, read in binary; errors read "open PATH: reason" or "read PATH: reason".
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace tw::util
