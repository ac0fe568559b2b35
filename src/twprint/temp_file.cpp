#include "twprint/temp_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "util/utf8_path.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include "util/windows_error.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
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

std::uint64_t OwnProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<std::uint64_t>(::getpid());
#endif
}

// When process `pid` started, in the system's own units: 0 when it runs but its start can't be
// read, nullopt when no such process runs.
std::optional<std::uint64_t> ProcessStart(std::uint64_t pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER ? std::nullopt : std::optional<std::uint64_t>(0);
  DWORD code = 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  std::optional<std::uint64_t> start = 0;
  if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) {
    start = std::nullopt;
  } else if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    start = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  }
  CloseHandle(process);
  return start;
#elif defined(__linux__)
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold anything; the fields after it are plain. The state
  // is the first of them, the start time (in clock ticks since boot) the twentieth.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state, field;
  fields >> state;
  if (state == "Z" || state == "X") return std::nullopt;  // ended, not yet collected by its parent
  for (int i = 0; i < 18 && fields >> field; ++i) {
  }
  std::uint64_t start = 0;
  if (!(fields >> start)) return 0;
  return start;
#else
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return 0;
  return std::nullopt;
#endif
}

// "<process id>-<process start>-" of this process, the part of a folder's name that says whose
// it is. Read each time: a forked copy of us is another process.
std::string OwnerMark() {
  std::uint64_t pid = OwnProcessId();
  return std::to_string(pid) + "-" + std::to_string(ProcessStart(pid).value_or(0)) + "-";
}

// The number `text` is made of, with nothing else in it.
std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Whether a folder named "<prefix><process id>-<process start>-<random>" belongs to a process
// that has ended. Names of any other form, and processes whose start can't be read, are left be.
bool OwnerEnded(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  size_t first = name.find('-');
  size_t second = first == std::string_view::npos ? first : name.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  auto pid = Number(name.substr(0, first));
  auto started = Number(name.substr(first + 1, second - first - 1));
  if (!pid || !started || !Number(name.substr(second + 1))) return false;
  auto running = ProcessStart(*pid);
  if (!running) return true;
  // Another process has the id now; a mark without a start could be either.
  return *started != 0 && *running != 0 && *running != *started;
}

// Whether `entry` is a folder of ours, not a link to one: the temporary folder may be shared with
// other users (on Windows the system's, where any user may create folders), and what they made
// there under our names, or made to point elsewhere, is not ours to remove.
bool OwnFolder(const std::filesystem::directory_entry& entry) {
#ifdef _WIN32
  const std::wstring path = entry.path().wstring();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  // New objects of ours get our token's default owner (the user, or Administrators when elevated).
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_OWNER) char buffer[512];
  DWORD size = 0;
  bool known = GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size);
  CloseHandle(token);
  if (!known) return false;
  PSID folderOwner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &folderOwner, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool ours = folderOwner && EqualSid(folderOwner, reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner);
  LocalFree(descriptor);
  return ours;
#else
  struct stat st {};
  return ::lstat(entry.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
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
    std::filesystem::path path = *dir / (std::string(prefix) + OwnerMark() + RandomSuffix());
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

int RemoveAbandonedTempFolders(std::string_view prefix) {
  auto dir = SystemTempFolder();
  if (!dir) return 0;
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!OwnerEnded(util::PathToUtf8(it->path().filename()), prefix) || !OwnFolder(*it)) continue;
    std::error_code removeError;
    if (std::filesystem::remove_all(it->path(), removeError) != static_cast<std::uintmax_t>(-1)) ++removed;
  }
  return removed;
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
