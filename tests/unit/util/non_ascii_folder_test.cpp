// Files in a folder whose name is not ASCII, as a station's install folder or Windows user name
// often is. On Linux these pass trivially; built for Windows and run under wine they fail as
// soon as a path goes through a narrow string (the ANSI code page has no "日本").
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "util/open_file.h"
#include "util/rotating_file.h"
#include "util/utf8_path.h"

namespace tw::util {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolder = "Tarnwell \xC3\x9C \xE6\x97\xA5\xE6\x9C\xAC";  // "Tarnwell Ü 日本" in UTF-8

// A fresh folder named kFolder inside a fresh temporary folder; removed with its contents.
class NonAsciiFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    top_ = fs::temp_directory_path() / fmt::format("tw-wide-{:08x}", random());
    dir_ = top_ / PathFromUtf8(kFolder);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(top_, ec);
  }
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path top_;
  fs::path dir_;
};

TEST(Utf8Path, TextAndPathConvertBothWaysWithoutLoss) {
  for (std::string_view text : {std::string_view("plain/log.log"), kFolder,
                                std::string_view("C:/Users/J\xC3\xBCrgen/\xE6\x97\xA5\xE6\x9C\xAC/config.json")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PathToUtf8(PathFromUtf8(text)), text);
  }
#ifdef _WIN32
  EXPECT_EQ(PathFromUtf8(kFolder).native(), std::wstring(L"Tarnwell \u00DC \u65E5\u672C"));
#endif
}

TEST_F(NonAsciiFolder, OpenFileWritesAndReadsTheNamedFileThere) {
  const fs::path file = dir_ / "config.json";
  {
    FilePtr out(OpenFile(file, "wb"));
    ASSERT_TRUE(out);
    ASSERT_EQ(std::fwrite("{}", 1, 2, out.get()), 2u);
  }
  ASSERT_TRUE(fs::exists(file));
  FilePtr in(OpenFile(file, "rb"));
  ASSERT_TRUE(in);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, in.get()), 2u);
  EXPECT_EQ(std::string(buf), "{}");
}

TEST_F(NonAsciiFolder, CreateNewFileRefusesAnExistingFile) {
  const fs::path file = dir_ / PathFromUtf8("tw-upload-\xC3\xBC");
  FilePtr first(CreateNewFile(file));
  ASSERT_TRUE(first);
  EXPECT_FALSE(FilePtr(CreateNewFile(file))) << "a second create must fail, not reuse the file";
}

// The log writer lists the folder to prune old backups: a file there named in another script
// must neither stop the log nor be taken for a backup.
TEST_F(NonAsciiFolder, TheLogRotatesThereBesideOtherNonAsciiFiles) {
  { std::ofstream(dir_ / PathFromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt")) << "keep"; }
  const auto now = std::chrono::system_clock::now();
  RotatingFile log(dir_, RotationPolicy{.maxBytes = 16}, [now] { return now; });
  log.Write("first line 0123\n");
  log.Write("second line 012\n");
  EXPECT_EQ(Read(dir_ / "log.log"), "second line 012\n");
  EXPECT_EQ(Read(dir_ / RotatingFile::BackupName(now)), "first line 0123\n");
  EXPECT_TRUE(fs::exists(dir_ / PathFromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt")));
}

}  // namespace
}  // namespace tw::util
