#pragma once
// A new file of our own in the system's temporary folder, removed when this object goes.

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace tw::twprint {

class TempFile {
 public:
  // Creates "<prefix><random>" exclusively, readable and writable by the owner only.
  static Result<TempFile> Create(std::string_view prefix);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  Result<void> Write(std::string_view bytes);
  Result<void> Close();

 private:
  TempFile(std::filesystem::path path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::filesystem::path path_;
  intptr_t handle_;  // a file descriptor, or a Windows HANDLE; -1 once closed
};

}  // namespace tw::twprint
