#include "util/replace_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
// The system's own ReplaceFile would rename ours.
#undef ReplaceFile

#include "util/windows_error.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tw::util {
namespace fs = std::filesystem;
namespace {

// The file a link points to, so the rename replaces the content and not the link. A link to a
// file that does not exist yet leads to where that file would be.
fs::path Target(fs::path file) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(file, ec)) return file;
    fs::path next = fs::read_symlink(file, ec);
    if (ec) return file;
    file = next.is_absolute() ? next : file.parent_path() / next;
  }
  return file;
}

#ifdef _WIN32

std::unexpected<Error> WindowsFailure(std::string_view op, const fs::path& file, DWORD code) {
  return Fail(fmt::format("{} {}: {}", op, file.string(), WindowsErrorText(code)));
}

// Removes the half-written file unless it was renamed into place.
struct TempPath {
  std::wstring path;
  bool keep = false;
  ~TempPath() {
    if (!keep && !path.empty()) DeleteFileW(path.c_str());
  }
};

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

Result<void> Replace(const fs::path& file, std::string_view bytes) {
  std::wstring dir = file.has_parent_path() ? file.parent_path().wstring() : std::wstring(L".");
  wchar_t name[MAX_PATH + 1];
  if (GetTempFileNameW(dir.c_str(), L"cfg", 0, name) == 0) return WindowsFailure("create", file, GetLastError());
  TempPath temp{name};
  Handle out{CreateFileW(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (out.h == INVALID_HANDLE_VALUE) return WindowsFailure("open", fs::path(name), GetLastError());
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(out.h, bytes.data(), chunk, &written, nullptr) || written == 0) {
      return WindowsFailure("write", fs::path(name), GetLastError());
    }
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(out.h)) return WindowsFailure("flush", fs::path(name), GetLastError());
  CloseHandle(out.h);
  out.h = INVALID_HANDLE_VALUE;
  if (!MoveFileExW(name, file.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return WindowsFailure("rename", file, GetLastError());
  }
  temp.keep = true;
  return {};
}

#else

std::unexpected<Error> ErrnoFailure(std::string_view op, const fs::path& file, int err) {
  return Fail(fmt::format("{} {}: {}", op, file.string(), std::strerror(err)));
}

struct TempFile {
  std::string path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

Result<void> Replace(const fs::path& file, std::string_view bytes) {
  mode_t mode = 0644;
  if (struct stat st{}; ::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;

  fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // A dot name keeps the half-written file out of plain listings of the folder.
  TempFile temp{(dir / ("." + file.filename().string() + ".XXXXXX")).string()};
  temp.fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
  if (temp.fd < 0) {
    int err = errno;
    temp.path.clear();
    return ErrnoFailure("open", file, err);
  }
  if (::fchmod(temp.fd, mode) != 0) return ErrnoFailure("chmod", temp.path, errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(temp.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ErrnoFailure("write", temp.path, n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(temp.fd) != 0) return ErrnoFailure("sync", temp.path, errno);
  int rc = ::close(temp.fd);
  temp.fd = -1;
  if (rc != 0) return ErrnoFailure("close", temp.path, errno);
  if (::rename(temp.path.c_str(), file.c_str()) != 0) return ErrnoFailure("rename", file, errno);
  temp.keep = true;
  // The rename itself lives in the folder: without this a power cut may still bring back the
  // old name. The content is safe either way, so a failure here is not the caller's problem.
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return {};
}

#endif

}  // namespace

Result<void> ReplaceFile(const fs::path& file, std::string_view bytes) { return Replace(Target(file), bytes); }

}  // namespace tw::util
