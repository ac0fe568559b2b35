#include "configuration/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include "support/temp_dir.h"

namespace tw::configuration {
namespace {

Config Load(std::string_view text) {
  Config c;
  auto ok = ParseConfig(text, c);
  EXPECT_TRUE(ok.has_value()) << text << ": " << (ok ? "" : ok.error().message);
  return c;
}

TEST(ConfigFile, DefaultFileIsExactlyThe155BytesAndLoads) {
  EXPECT_EQ(kDefaultConfigFile.size(), 155u);
  EXPECT_TRUE(kDefaultConfigFile.starts_with("{\n    \"host\": \"localhost\",\n"));
  EXPECT_TRUE(kDefaultConfigFile.ends_with("\"use_ssl\": false\n}"));
  Config c = Load(kDefaultConfigFile);
  EXPECT_EQ(c.Host, "localhost");
  EXPECT_EQ(c.Port(), "8080");
  EXPECT_EQ(c.SecurePort, "8081");
  EXPECT_EQ(c.Printer(), "my_printer9000");
  EXPECT_TRUE(c.OpenBrowser);
  EXPECT_FALSE(c.UseSSL);
  EXPECT_EQ(c.Username, "");
  EXPECT_EQ(c.HeartBeatInterval, 0);
  EXPECT_FALSE(c.HeartBeatParams.has_value());
  EXPECT_FALSE(c.Queues.has_value());
  c.New();
  EXPECT_EQ(c.Online(), "1");
}

TEST(ConfigFile, ReadingRules) {
  struct Case {
    std::string_view name, json;
    std::function<void(const Config&)> check;
  } cases[] = {
      {"capitals match when no exact key exists", R"({"HOST":"a","Port":"1","SECURE_PORT":"2"})",
       [](const Config& c) {
         EXPECT_EQ(c.Host, "a");
         EXPECT_EQ(c.Port(), "1");
         EXPECT_EQ(c.SecurePort, "2");
       }},
      {"later duplicate wins, whatever its case", R"({"host":"a","HOST":"b","printer":"p","printer":"q"})",
       [](const Config& c) {
         EXPECT_EQ(c.Host, "b");
         EXPECT_EQ(c.Printer(), "q");
       }},
      {"null keeps an earlier text, flag and number", R"({"host":"a","host":null,"use_ssl":true,"use_ssl":null,
          "heart_beat_interval":7,"heart_beat_interval":null})",
       [](const Config& c) {
         EXPECT_EQ(c.Host, "a");
         EXPECT_TRUE(c.UseSSL);
         EXPECT_EQ(c.HeartBeatInterval, 7);
       }},
      {"null makes maps and lists absent", R"({"heart_beat_params":{"a":"b"},"heart_beat_params":null,
          "queues":[],"queues":null})",
       [](const Config& c) {
         EXPECT_FALSE(c.HeartBeatParams.has_value());
         EXPECT_FALSE(c.Queues.has_value());
       }},
      {"a null queue element is an empty definition", R"({"queues":[null,{"type":"beanstalkd","tube":"t"}]})",
       [](const Config& c) {
         ASSERT_TRUE(c.Queues.has_value());
         ASSERT_EQ(c.Queues->size(), 2u);
         EXPECT_TRUE((*c.Queues)[0].empty());
         EXPECT_EQ((*c.Queues)[1].at("tube"), "t");
       }},
      {"queue elements keep unknown keys and their types as written", R"({"queues":[{"type":"SQS","x":"y"}]})",
       [](const Config& c) {
         ASSERT_EQ(c.Queues->size(), 1u);
         EXPECT_EQ((*c.Queues)[0].at("type"), "SQS");
         EXPECT_EQ((*c.Queues)[0].at("x"), "y");
       }},
      {"32-bit interval bounds and negatives", R"({"heart_beat_interval":-5})",
       [](const Config& c) { EXPECT_EQ(c.HeartBeatInterval, -5); }},
      {"largest interval", R"({"heart_beat_interval":2147483647})",
       [](const Config& c) { EXPECT_EQ(c.HeartBeatInterval, 2147483647); }},
      {"keys without a field are ignored, run-time fields are never read",
       R"({"Version":"9","ExecPath":"/x","Online":"0","BuildDate":"b","extra":[1,{}]})",
       [](const Config& c) {
         EXPECT_EQ(c.Version, "");
         EXPECT_EQ(c.ExecPath, "");
         EXPECT_EQ(c.Online(), "");
         EXPECT_EQ(c.BuildDate, "");
       }},
      {"null document leaves every field absent", " null \n", [](const Config& c) { EXPECT_EQ(c.Host, ""); }},
      {"blanks around the object", " \r\n\t{\"host\":\"h\"}\n\n", [](const Config& c) { EXPECT_EQ(c.Host, "h"); }},
      {"params map", R"({"heart_beat_params":{"b":"2","a":"1"}})",
       [](const Config& c) {
         ASSERT_TRUE(c.HeartBeatParams.has_value());
         EXPECT_EQ(c.HeartBeatParams->size(), 2u);
         EXPECT_EQ(c.HeartBeatParams->at("a"), "1");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Load(c.json));
  }
}

TEST(ConfigFile, RefusesWrongTypesAndBadSyntax) {
  for (std::string_view json : {
           "",                                          // an empty file is a syntax error
           "\xEF\xBB\xBF{}",                            // byte-order mark
           "{} {}",                                     // trailing data
           "{\"host\":\"a\"} x",                        //
           "[]",                                        // not an object
           "\"text\"",                                  //
           R"({"port":8080})",                          // number for a text
           R"({"open_browser":"true"})",                // text for a flag
           R"({"heart_beat_interval":30.5})",           // fraction
           R"({"heart_beat_interval":1e2})",            // exponent
           R"({"heart_beat_interval":"30"})",           // text
           R"({"heart_beat_interval":2147483648})",     // beyond 32 bits
           R"({"heart_beat_interval":-2147483649})",    //
           R"({"heart_beat_params":{"a":1}})",          // non-string value
           R"({"heart_beat_params":[]})",               //
           R"({"queues":{}})",                          // not a list
           R"({"queues":["sqs"]})",                     // element not an object
           R"({"queues":[{"type":"sqs","n":2}]})",      // non-string in an element
           R"({"allowed_hosts":"print.example"})",      // not a list
           R"({"allowed_hosts":["a",1]})",              // non-string element
           R"({"host":"a",})",                          // syntax
           R"({"HOST":1,"host":"a"})",                  // a type error anywhere fails the load
       }) {
    Config c;
    EXPECT_FALSE(ParseConfig(json, c).has_value()) << json;
  }
}

TEST(ConfigFile, RewriteFormIsByteExact) {
  Config c = Load(R"({"host":"h<&>","printer":"","open_browser":true,"username":"u","password":"TW_ENC:x",
      "heart_beat_url":"http://x/?a=1&b=2","heart_beat_interval":30,"heart_beat_params":{"zeta":"1","Alpha":"2"},
      "use_ssl":true,"logo_path":"l\u2028\"\\\t","queues":[{"type":"sqs","url":"u","key":"k"},{},null],"unknown":"gone",
      "allowed_hosts":["print.example",null,"<x>"]})");
  c.Version = "0.2.90";
  c.ExecPath = "/opt/tw";
  std::string expected =
      "{\n"
      "  \"host\": \"h\\u003c\\u0026\\u003e\",\n"
      "  \"port\": \"\",\n"
      "  \"secure_port\": \"\",\n"
      "  \"printer\": \"\",\n"
      "  \"open_browser\": true,\n"
      "  \"username\": \"u\",\n"
      "  \"password\": \"TW_ENC:x\",\n"
      "  \"heart_beat_url\": \"http://x/?a=1\\u0026b=2\",\n"
      "  \"heart_beat_interval\": 30,\n"
      "  \"heart_beat_params\": {\n"
      "    \"Alpha\": \"2\",\n"
      "    \"zeta\": \"1\"\n"
      "  },\n"
      "  \"use_ssl\": true,\n"
      "  \"logo_path\": \"l\\u2028\\\"\\\\\\t\",\n"
      "  \"queues\": [\n"
      "    {\n"
      "      \"key\": \"k\",\n"
      "      \"type\": \"sqs\",\n"
      "      \"url\": \"u\"\n"
      "    },\n"
      "    {},\n"
      "    {}\n"
      "  ],\n"
      "  \"allowed_hosts\": [\n"
      "    \"print.example\",\n"
      "    \"\",\n"
      "    \"\\u003cx\\u003e\"\n"
      "  ]\n"
      "}";
  EXPECT_EQ(MarshalConfig(c), expected);
}

TEST(ConfigFile, RewriteWritesNullForAbsentMapsAndEmptyForEmptyOnes) {
  Config absent;
  std::string text = MarshalConfig(absent);
  EXPECT_NE(text.find("\"heart_beat_params\": null,"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\"queues\": null,\n  \"allowed_hosts\": null\n}")) << text;
  EXPECT_NE(text.find("\"heart_beat_interval\": 0,"), std::string::npos);

  Config empty = Load(R"({"heart_beat_params":{},"queues":[],"allowed_hosts":[]})");
  text = MarshalConfig(empty);
  EXPECT_NE(text.find("\"heart_beat_params\": {},"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\"queues\": [],\n  \"allowed_hosts\": []\n}")) << text;

  // Invalid UTF-8 is written as U+FFFD; the rewritten file reads back to the same record.
  Config odd;
  odd.Host = "a\xff" "b";
  odd.SetPort("\x01");
  text = MarshalConfig(odd);
  EXPECT_NE(text.find("\"host\": \"a\\ufffdb\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"port\": \"\\u0001\""), std::string::npos) << text;
  Config back = Load(text);
  EXPECT_EQ(back.Host, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(back.Port(), "\x01");
}

TEST(ConfigFile, WritesWithOwnerWriteOthersReadAndReadsBack) {
  test::TempDir dir;
  auto file = dir / "config.json";
  ASSERT_TRUE(WriteConfigFile(file, kDefaultConfigFile).has_value());
#ifndef _WIN32  // Windows files have no such modes
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
  auto text = ReadConfigFile(file);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kDefaultConfigFile);

  auto missing = ReadConfigFile(dir / "nope.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("nope.json"), std::string::npos) << missing.error().message;
  EXPECT_FALSE(ReadConfigFile(dir.path()).has_value());  // a folder in its place
  EXPECT_FALSE(WriteConfigFile(dir / "no" / "config.json", "{}").has_value());
}

// The names in the folder, so a test can see that a save left no half-written file behind.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32  // file modes, links and fork() are POSIX matters
mode_t Mode(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

TEST(ConfigFile, SaveKeepsTheReplacedFilesModeAndLeavesNothingElse) {
  for (mode_t mode : {0600u, 0640u, 0664u}) {
    test::TempDir dir;
    auto file = dir / "config.json";
    test::WriteFile(file, "{\"host\": \"old\"}");
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(WriteConfigFile(file, kDefaultConfigFile).has_value());
    EXPECT_EQ(Mode(file), mode) << std::oct << mode;
    EXPECT_EQ(test::ReadFile(file), kDefaultConfigFile);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"config.json"});
  }
}

TEST(ConfigFile, SaveThroughALinkReplacesTheLinkedFile) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  test::WriteFile(dir / "real" / "config.json", "{}");
  std::filesystem::create_symlink("real/config.json", dir / "config.json");
  ASSERT_TRUE(WriteConfigFile(dir / "config.json", "{\"port\": \"9\"}").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.json"));
  EXPECT_EQ(test::ReadFile(dir / "real" / "config.json"), "{\"port\": \"9\"}");

  // A link to a file in a folder that does not exist can't be saved through, and stays a link.
  std::filesystem::create_symlink(dir / "missing" / "config.json", dir / "dangling.json");
  EXPECT_FALSE(WriteConfigFile(dir / "dangling.json", "{}").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.json"));
}

#endif

TEST(ConfigFile, FailedSaveLeavesTheFolderAsItWas) {
  test::TempDir dir;
  // A folder where the file should be: the new content can't take its place.
  std::filesystem::create_directory(dir / "config.json");
  auto written = WriteConfigFile(dir / "config.json", kDefaultConfigFile);
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message.find("config.json"), std::string::npos) << written.error().message;
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"config.json"});
  EXPECT_TRUE(std::filesystem::is_empty(dir / "config.json"));
}

#ifndef _WIN32
// A process killed at any moment of a save leaves either the old file or the new one, each of
// which the start-up reader accepts.
TEST(ConfigFile, KilledDuringSavesNeverLeavesATornFile) {
  test::TempDir dir;
  auto file = dir / "config.json";
  // Large enough that a write takes many system calls' worth of time.
  auto big = [](char fill) {
    std::string text = "{\"host\": \"localhost\", \"logo_path\": \"" + std::string(1 << 20, fill) + "\"}";
    return text;
  };
  const std::string a = big('a'), b = big('b');
  ASSERT_TRUE(WriteConfigFile(file, a).has_value());
  std::mt19937 random(12345);
  for (int run = 0; run < 50; ++run) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)WriteConfigFile(file, i % 2 ? a : b);
    }
    usleep(std::uniform_int_distribution<useconds_t>(1000, 30000)(random));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::string text = test::ReadFile(file);
    ASSERT_TRUE(text == a || text == b) << "run " << run << ": " << text.size() << " bytes";
    Config c;
    ASSERT_TRUE(ParseConfig(text, c).has_value()) << "run " << run;
  }
}

// What killed saves leave beside the file goes at the next start; nothing else in the folder does.
TEST(ConfigFile, LeftoversOfKilledSavesAreRemovedAndNothingElse) {
  test::TempDir dir;
  auto file = dir / "config.json";
  const std::string big = "{\"logo_path\": \"" + std::string(1 << 20, 'a') + "\"}";
  ASSERT_TRUE(WriteConfigFile(file, big).has_value());
  std::mt19937 random(54321);
  for (int run = 0; run < 100 && Names(dir.path()).size() < 2; ++run) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)WriteConfigFile(file, big);
    }
    usleep(std::uniform_int_distribution<useconds_t>(1000, 20000)(random));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  std::vector<std::string> left = Names(dir.path());
  ASSERT_GE(left.size(), 2u) << "no save was ever killed half-way";

  const std::vector<std::string> kept = {
      ".config.json.12345",    // five characters, not a save's six
      ".config.json.1234567",  // seven
      ".config.json.ab-def",   // not letters and digits only
      "config.json.abcdef",    // no leading dot
      ".key.json.abcdef",      // another file's
      "cfg1A2B.tmp",           // only on Windows is this a save's
  };
  for (const auto& name : kept) test::WriteFile(dir / name, "x");
  std::filesystem::create_directory(dir / ".config.json.folder");
  std::filesystem::create_symlink(file, dir / ".config.json.linked");

  EXPECT_EQ(RemoveUnfinishedSaves(file), static_cast<int>(left.size()) - 1);
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {".config.json.folder", ".config.json.linked", "config.json"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.path()), expected);
  EXPECT_EQ(test::ReadFile(file), big);
}
#endif

}  // namespace
}  // namespace tw::configuration
