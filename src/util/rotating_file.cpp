#include "util/rotating_file.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <regex>
#include <system_error>
#include <vector>

#include "util/file_mode.h"
#include "util/open_file.h"
#include "util/utf8_path.h"
#include "util/local_time.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tw::util {
namespace fs = std::filesystem;

namespace {

const std::regex kBackupPattern(R"(log-(\d{4})-(\d{2})-(\d{2})T(\d{2})-(\d{2})-(\d{2})\.(\d{3})\.log)");

// Parses the UTC time stamp out of a backup's name.
std::optional<std::chrono::system_clock::time_point> BackupTime(const std::string& name) {
  std::smatch m;
  if (!std::regex_match(name, m, kBackupPattern)) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year(std::stoi(m[1])), month(std::stoi(m[2])), day(std::stoi(m[3]))};
  if (!ymd.ok()) return std::nullopt;
  auto t = sys_days(ymd) + hours(std::stoi(m[4])) + minutes(std::stoi(m[5])) + seconds(std::stoi(m[6])) +
           milliseconds(std::stoi(m[7]));
  return time_point_cast<system_clock::duration>(t);
}

// Labels carry customers' names and addresses, so the log is created readable by its owner
// alone; there is no moment at which it exists with wider permissions. On Windows the file
// inherits the folder's access list.
std::FILE* OpenOwnerOnlyForAppend(const fs::path& path) {
#ifdef _WIN32
  return OpenFile(path, "ab");
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "ab");
  if (!file) ::close(fd);
  return file;
#endif
}

}  // namespace

RotatingFile::RotatingFile(fs::path dir, RotationPolicy policy, Clock clock)
    : dir_(std::move(dir)), path_(dir_ / "log.log"), policy_(policy), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

RotatingFile::~RotatingFile() {
  if (file_) std::fclose(file_);
}

std::string RotatingFile::BackupName(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  std::time_t t = system_clock::to_time_t(when);
  const std::tm utc = UtcTime(t);
  return fmt::format("log-{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}.{:03d}.log", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
}

bool RotatingFile::OpenIfNeeded() {
  if (file_) return true;
  std::error_code ec;
  auto existing = fs::file_size(path_, ec);
  file_ = OpenOwnerOnlyForAppend(path_);
  if (!file_) return false;
  // A log from before logs were private keeps its old mode until fixed here.
  SetOwnerOnly(path_);
  size_ = ec ? 0 : existing;
  if (!opened_once_) {
    opened_once_ = true;
    Prune();
  }
  return true;
}

void RotatingFile::Write(std::string_view line) {
  if (line.size() > policy_.maxBytes) return;
  if (!OpenIfNeeded()) return;
  if (size_ + line.size() > policy_.maxBytes) {
    Rotate();
    if (!OpenIfNeeded()) return;
  }
  size_t written = std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += written;
}

void RotatingFile::Rotate() {
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  fs::rename(path_, dir_ / BackupName(clock_()), ec);
  size_ = 0;
  Prune();
}

void RotatingFile::Prune() {
  std::vector<std::pair<std::chrono::system_clock::time_point, fs::path>> backups;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_.empty() ? fs::path(".") : dir_, ec)) {
    auto when = BackupTime(PathToUtf8(entry.path().filename()));
    if (when) backups.emplace_back(*when, entry.path());
  }
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  auto cutoff = clock_() - policy_.maxAge;
  for (size_t i = 0; i < backups.size(); ++i) {
    if (static_cast<int>(i) >= policy_.maxBackups || backups[i].first < cutoff) fs::remove(backups[i].second, ec);
  }
}

}  // namespace tw::util
