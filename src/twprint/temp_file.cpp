#include "twprint/temp_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "util/utf8_path.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "util/windows_error.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tw::twprint {
namespace {

constexpr int kAttempts = 10000;

std::string RandomSuffix() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::to_string(rng());
}

std::string LastErrorText() {
#ifdef _WIN32
  return util::WindowsErrorText(GetLastError());
#else
  return std::strerror(errno);
#endif
}

Result<std::filesystem::path> SystemTempFolder() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail(fmt::format("temporary folder: {}", ec.message()));
  return dir;
}

}  // namespace

Result<TempFolder> TempFolder::Create(std::string_view prefix) {
  auto dir = SystemTempFolder();
  if (!dir) return std::unexpected(dir.error());
  for (int i = 0; i < kAttempts; ++i) {
    std::filesystem::path path = *dir / (std::string(prefix) + RandomSuffix());
#ifdef _WIN32
    // The per-user temporary folder's permissions are inherited: only its owner gets in.
    if (CreateDirectoryW(path.wstring().c_str(), nullptr)) return TempFolder(path);
    if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
#else
    if (::mkdir(path.c_str(), 0700) == 0) return TempFolder(path);
    if (errno == EEXIST) continue;
#endif
    return Fail(fmt::format("mkdir {}: {}", path.string(), LastErrorText()));
  }
  return Fail(fmt::format("mkdir {}: too many folders with that name", (*dir / prefix).string()));
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Result<TempFile> TempFile::Create(std::string_view prefix, const std::filesystem::path& in) {
  std::filesystem::path dir = in;
  if (dir.empty()) {
    auto system = SystemTempFolder();
    if (!system) return std::unexpected(system.error());
    dir = *system;
  }
  for (int i = 0; i < kAttempts; ++i) {
    std::filesystem::path path = dir / (std::string(prefix) + RandomSuffix());
#ifdef _WIN32
    HANDLE h =
        CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile(path, reinterpret_cast<intptr_t>(h));
    if (GetLastError() == ERROR_FILE_EXISTS) continue;
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(path, fd);
    if (errno == EEXIST) continue;
#endif
    return Fail(fmt::format("open {}: {}", util::PathToUtf8(path), LastErrorText()));
  }
  return Fail(fmt::format("open {}: too many files with that name", util::PathToUtf8(dir / prefix)));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {
  other.path_.clear();
}

TempFile::~TempFile() {
  (void)Close();
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

Result<void> TempFile::Write(std::string_view bytes) {
  if (handle_ == -1) return Fail(fmt::format("write {}: file already closed", util::PathToUtf8(path_)));
  while (!bytes.empty()) {
#ifdef _WIN32
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &n, nullptr)) {
      return Fail(fmt::format("write {}: {}", util::PathToUtf8(path_), LastErrorText()));
    }
#else
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("write {}: {}", util::PathToUtf8(path_), LastErrorText()));
    }
#endif
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> TempFile::Close() {
  if (handle_ == -1) return {};
  intptr_t h = std::exchange(handle_, -1);
#ifdef _WIN32
  if (!CloseHandle(reinterpret_cast<HANDLE>(h)))
    return Fail(fmt::format("close {}: {}", util::PathToUtf8(path_), LastErrorText()));
#else
  if (::close(static_cast<int>(h)) != 0)
    return Fail(fmt::format("close {}: {}", util::PathToUtf8(path_), LastErrorText()));
#endif
  return {};
}

}  // namespace tw::twprint
