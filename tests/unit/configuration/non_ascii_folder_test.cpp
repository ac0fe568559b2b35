// config.json and identity.txt in a program folder whose name is not ASCII. Trivial on Linux;
// under wine (the Windows build of these tests) every narrow path on the way fails them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "configuration/config_file.h"
#include "configuration/identity.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/utf8_path.h"

namespace tw::configuration {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr std::string_view kFolder = "Tarnwell \xC3\x9C \xE6\x97\xA5\xE6\x9C\xAC";  // "Tarnwell Ü 日本"

TEST(NonAsciiFolder, ConfigFileIsWrittenAndReadThere) {
  test::TempDir top;
  const fs::path dir = top.path() / util::PathFromUtf8(kFolder);
  fs::create_directories(dir);
  const fs::path file = util::PathFromUtf8(util::PathToUtf8(dir) + "/config.json");
  ASSERT_TRUE(WriteConfigFile(file, kDefaultConfigFile));
  EXPECT_TRUE(fs::exists(dir / "config.json"));
  auto text = ReadConfigFile(file);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, kDefaultConfigFile);

  auto missing = ReadConfigFile(dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, StartsWith("open " + util::PathToUtf8(dir / "absent.json") + ": "))
      << "the folder is named in UTF-8";
}

TEST(NonAsciiFolder, IdentityFileIsCreatedThereAndLoggedInUtf8) {
  test::TempDir top;
  const fs::path dir = top.path() / util::PathFromUtf8(kFolder);
  fs::create_directories(dir);
  SecretKeys keys;
  {
    log::Capture capture;
    keys = LoadOrCreateSecretKeys(dir);
    EXPECT_THAT(capture.Messages(),
                ElementsAre("Created identity file for stored secrets: " + util::PathToUtf8(dir / "identity.txt")));
  }
  EXPECT_TRUE(fs::exists(dir / "identity.txt"));
  EXPECT_THAT(keys.recipient, StartsWith("age1"));
  SecretKeys again = LoadOrCreateSecretKeys(dir);
  EXPECT_EQ(again.recipient, keys.recipient);
}

}  // namespace
}  // namespace tw::configuration
