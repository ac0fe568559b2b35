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

// The name a document's folder starts with.
inline constexpr std::string_view kDocumentFolderPrefix = "twprint-";

// A folder of our own, for the owner alone (0700), removed with everything in it.
class TempFolder {
 public:
  // Creates "<prefix><process id>-<process start>-<random>" in the system's temporary folder: the
  // name says which process made it, so that one left by a process that is gone can be told from
  // one still in use by another service on the machine.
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

// Removes the folders TempFolder::Create made with `prefix` whose process has ended (a service
// killed while a document printed), leaving those of processes still running and, where folders
// have owners, those of other users. Returns how many went.
int RemoveAbandonedTempFolders(std::string_view prefix);

}  // namespace tw::twprint
