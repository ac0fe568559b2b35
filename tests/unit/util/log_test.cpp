#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "util/log.h"
#include "util/rotating_file.h"

namespace tw {
namespace {
namespace fs = std::filesystem;

TEST(Log, LineHasDateTimeFileAndLine) {
  log::Capture capture;
  int line = __LINE__ + 1;
  log::Println("Unable to open config.json");
  log::Printf("Open printer, {} failed: {}", log::Quote("a \"b\""), Error("boom"));
  log::Println("error encrypting secret: ", Error("bad key"), 42, true);
  std::string text = capture.Text();
  std::regex first(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} log_test\.cpp:(\d+): Unable to open config\.json\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, first)) << text;
  EXPECT_EQ(std::stoi(m[1]), line);
  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], R"(Open printer, "a \"b\"" failed: boom)");
  EXPECT_EQ(messages[2], "error encrypting secret:  bad key 42 true");
}

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tw-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> Backups() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) {
      auto n = e.path().filename().string();
      if (n.starts_with("log-")) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir;
  std::chrono::system_clock::time_point now = std::chrono::sys_days(std::chrono::year(2024) / 7 / 30) +
                                              std::chrono::hours(2) + std::chrono::minutes(30) +
                                              std::chrono::seconds(50) + std::chrono::milliseconds(123);
};

TEST_F(RotatingFileTest, RotatesAtOneMebibyteKeepingOneBackup) {
  util::RotatingFile file(dir, {}, [&] { return now; });
  std::string line(1023, 'x');
  line += '\n';
  for (int i = 0; i < 1024; ++i) file.Write(line);  // exactly 1 MiB: no rotation yet
  EXPECT_EQ(fs::file_size(dir / "log.log"), 1024u * 1024u);
  EXPECT_TRUE(Backups().empty());
  file.Write("next\n");
  EXPECT_EQ(fs::file_size(dir / "log.log"), 5u);
  EXPECT_EQ(Backups(), std::vector<std::string>{"log-2024-07-30T02-30-50.123.log"});
  now += std::chrono::seconds(1);
  for (int i = 0; i < 1024; ++i) file.Write(line);
  EXPECT_EQ(Backups(), std::vector<std::string>{"log-2024-07-30T02-30-51.123.log"});
}

TEST_F(RotatingFileTest, DropsAnEntryLargerThanTheLimit) {
  util::RotatingFile file(dir, {}, [&] { return now; });
  file.Write("small\n");
  file.Write(std::string(1024 * 1024 + 1, 'y'));
  EXPECT_EQ(fs::file_size(dir / "log.log"), 6u);
  EXPECT_TRUE(Backups().empty());
}

TEST_F(RotatingFileTest, PrunesBackupsOlderThanSevenDaysOnOpen) {
  std::ofstream(dir / util::RotatingFile::BackupName(now - std::chrono::hours(24 * 8))) << "old";
  util::RotatingFile file(dir, {}, [&] { return now; });
  file.Write("x\n");
  EXPECT_TRUE(Backups().empty());
  std::ofstream(dir / util::RotatingFile::BackupName(now - std::chrono::hours(24 * 6))) << "recent";
  util::RotatingFile again(dir, {}, [&] { return now; });
  again.Write("y\n");
  EXPECT_EQ(Backups().size(), 1u);
}

#ifndef _WIN32
// The log holds every label, customers' addresses among them: the live file, its backups and a
// file left world-readable by an older version all end up owner-only, whatever the umask.
TEST_F(RotatingFileTest, LogAndBackupsAreReadableByTheOwnerOnly) {
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  mode_t old = ::umask(0);
  {
    util::RotatingFile file(dir, {.maxBytes = 8}, [&] { return now; });
    file.Write("first\n");
    EXPECT_EQ(fs::status(dir / "log.log").permissions() & fs::perms::all, ownerOnly);
    file.Write("second\n");
  }
  ASSERT_EQ(Backups().size(), 1u);
  EXPECT_EQ(fs::status(dir / Backups()[0]).permissions() & fs::perms::all, ownerOnly);
  fs::permissions(dir / "log.log", fs::perms(0644));
  util::RotatingFile reopened(dir, {.maxBytes = 64}, [&] { return now; });
  reopened.Write("third\n");
  EXPECT_EQ(fs::status(dir / "log.log").permissions() & fs::perms::all, ownerOnly);
  ::umask(old);
}
#endif

}  // namespace
}  // namespace tw
