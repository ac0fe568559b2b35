#pragma once
// New files and folders of our own in the system's temporary folder, removed when their object
// goes.

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace tw::twprint {

class TempFile {
 public:
  // Creates "<prefix><random>" exclusively, readable and writable by the owner only, in `dir`
  // (empty: the system's temporary folder).
  static Result<TempFile> Create(std::string_view prefix, const std::filesystem::path& dir = {});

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

// A folder of our own, for the owner alone (0700), removed with everything in it.
class TempFolder {
 public:
  // Creates "<prefix><random>" in the system's temporary folder.
  static Result<TempFolder> Create(std::string_view prefix);

  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace tw::twprint
