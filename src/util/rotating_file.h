#pragma once
// A log writer that rotates by size: "log.log" plus at most one backup beside it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "util/log.h"

namespace tw::util {

struct RotationPolicy {
  std::uintmax_t maxBytes = 1024 * 1024;
  int maxBackups = 1;
  std::chrono::hours maxAge = std::chrono::hours(24 * 7);
};

// Appends lines to DIR/log.log; when a line would take the file past maxBytes the file becomes
// "log-YYYY-MM-DDTHH-MM-SS.mmm.log" (UTC) and a fresh one starts. Backups beyond maxBackups or
// older than maxAge are removed after each rotation and when the file is first opened. A single
// line longer than maxBytes is dropped. Failures lose the entry and never throw.
class RotatingFile : public log::Writer {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit RotatingFile(std::filesystem::path dir, RotationPolicy policy = {}, Clock clock = nullptr);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  void Write(std::string_view line) override;

  // The backup file name for a rotation at the given time.
  static std::string BackupName(std::chrono::system_clock::time_point when);

 private:
  bool OpenIfNeeded();
  void Rotate();
  void Prune();

  std::filesystem::path dir_;
  std::filesystem::path path_;
  RotationPolicy policy_;
  Clock clock_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
  bool opened_once_ = false;
};

}  // namespace tw::util
