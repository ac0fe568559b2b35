// The service binary started from a folder of its own, as an installation runs it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace tw {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kDefaultConfig =
    "{\n    \"host\": \"localhost\",\n    \"port\": \"8080\",\n    \"secure_port\": \"8081\",\n"
    "    \"printer\": \"my_printer9000\",\n    \"open_browser\": true,\n    \"use_ssl\": false\n}";

// The messages of log.log, without their "date time file:line: " prefixes.
std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> out;
  std::regex line(R"((\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [a-z_]+\.cpp:\d+: )(.*))");
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string text = log.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(text, m, line)) {
      out.push_back(m[2]);
    } else {
      out.push_back("UNFORMATTED: " + text);
    }
    start = end + 1;
  }
  return out;
}

bool Contains(const std::vector<std::string>& lines, std::string_view text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A stand-in for the desktop's browser launcher that records the address it was given.
std::map<std::string, std::string> FakeBrowser(const test::TempDir& dir) {
  fs::create_directories(dir / "bin");
  test::WriteFile(dir / "bin" / "xdg-open", "#!/bin/sh\necho \"$@\" >> \"" + (dir / "browser.txt").string() + "\"\n");
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  return {{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")}};
}

TEST(Startup, FirstStartWritesTheDefaultConfigAnnouncesItselfAndStopsOnShutdown) {
  test::TempDir dir;
  test::ServiceProcess service(dir.path(), FakeBrowser(dir));
  auto url = service.WaitForBanner();
  ASSERT_TRUE(url.has_value()) << service.Output();
  int port = test::ServiceProcess::PortOf(*url);
  EXPECT_EQ(*url, "http://localhost:" + std::to_string(port));
  const std::string banner = "Starting Tarnwell Print Server 0.2.90 at:\n  " + *url + "\n  Ctrl + C to stop\n";
  if (std::getenv("CUPS_SERVER") != nullptr) {
    // The test spooler has no printer of the default name: the banner says where to add one.
    EXPECT_TRUE(service.WaitForOutput("to add one\n"));
    EXPECT_EQ(service.Output(), banner + "  The printer \"my_printer9000\" does not exist: open " + *url + " to add one\n");
  } else {
    EXPECT_TRUE(service.Output().starts_with(banner)) << service.Output();
  }

  EXPECT_EQ(test::ReadFile(dir / "config.json"), kDefaultConfig);
  struct stat st {};
  ASSERT_EQ(stat((dir / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto beat = test::Get("http://127.0.0.1:" + std::to_string(port) + "/heartbeat");
  EXPECT_EQ(beat.status, 200);
  EXPECT_EQ(beat.body, R"({"labels": ["foo", "fldD"]})");

  for (int i = 0; i < 200 && test::ReadFile(dir / "browser.txt").empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(test::ReadFile(dir / "browser.txt"), *url + "\n");

  auto bye = test::Get("http://127.0.0.1:" + std::to_string(port) + "/shutdown");
  EXPECT_EQ(bye.status, 200);
  EXPECT_EQ(bye.body, "Goodbye. :)");
  EXPECT_EQ(bye.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(service.WaitForExit(10s), 0);
  EXPECT_EQ(service.Output().find("Server stopped"), std::string::npos);

  std::string log = service.Log();
  auto messages = LogMessages(log);
  ASSERT_GE(messages.size(), 8u) << log;
  std::string dirText = dir.path().string();
  std::vector<std::string> opening(messages.begin(), messages.begin() + 4);
  EXPECT_EQ(opening, (std::vector<std::string>{"Starting Tarnwell Print Server (v0.2.90)", opening[1],
                                                "Running from dir: " + dirText, dirText + "/config.json"}));
  EXPECT_TRUE(std::regex_match(opening[1], std::regex(R"(Build Date: \d{8}\.\d{6})"))) << opening[1];
  // Later start-up steps may log in between; the web service's settings come as one block.
  auto host = std::find(messages.begin(), messages.end(), "Host: localhost");
  ASSERT_LE(host + 4, messages.end()) << log;
  EXPECT_EQ(std::vector<std::string>(host, host + 4),
            (std::vector<std::string>{"Host: localhost", "Port: 8080", "Printer: my_printer9000", "HeartBeatInterval: 0"}));
  EXPECT_TRUE(Contains(messages, "Opening browser automatically")) << log;
  EXPECT_TRUE(Contains(messages, "heart beat post back")) << log;
  EXPECT_EQ(messages.back(), "Initiating regular shutdown") << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} init\.cpp:\d+: Starting)")))
      << log;
}

TEST(Startup, MissingPortAndPrinterRunWithDefaultsThatNeverReachTheFile) {
  test::TempDir dir;
  const std::string config = R"({"host":"127.0.0.1","open_browser":false})";
  test::WriteFile(dir / "config.json", config);
  test::ServiceProcess service(dir.path());
  ASSERT_TRUE(service.WaitForBanner().has_value()) << service.Output();
  auto messages = LogMessages(service.Log());
  EXPECT_TRUE(Contains(messages, "Port: 8080"));
  EXPECT_TRUE(Contains(messages, "Printer: zebra"));
  EXPECT_FALSE(Contains(messages, "Opening browser automatically"));
  EXPECT_EQ(test::ReadFile(dir / "config.json"), config);
}

TEST(Startup, FatalFailuresExitWithStatusOneAfterSayingWhy) {
  struct Case {
    std::string_view name;
    std::function<void(const test::TempDir&)> prepare;
    std::string_view output;  // standard output, exactly
    std::string_view logged;  // one of the log's messages
  } cases[] = {
      {"port as a number", [](auto& d) { test::WriteFile(d / "config.json", R"({"port":8080})"); },
       "Unable to parse config.json\n", "Unable to parse config.json"},
      {"empty file", [](auto& d) { test::WriteFile(d / "config.json", ""); }, "Unable to parse config.json\n",
       "Unable to parse config.json"},
      {"byte-order mark", [](auto& d) { test::WriteFile(d / "config.json", "\xEF\xBB\xBF{}"); },
       "Unable to parse config.json\n", "Unable to parse config.json"},
      {"a list", [](auto& d) { test::WriteFile(d / "config.json", "[]"); }, "Unable to parse config.json\n",
       "Unable to parse config.json"},
      {"a folder in its place", [](auto& d) { fs::create_directory(d / "config.json"); },
       "Unable to open config.json\n", "Unable to open config.json"},
      {"default file can't be written",
       [](auto& d) { fs::create_symlink(d / "missing" / "config.json", d / "config.json"); }, "", ""},
      {"no address of the host is local",
       [](auto& d) { test::WriteFile(d / "config.json", R"({"host":"192.0.2.1","port":"8080"})"); }, "",
       "Unable to bind to configured port, using random port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    c.prepare(dir);
    test::ServiceProcess service(dir.path());
    EXPECT_EQ(service.WaitForExit(20s), 1);
    EXPECT_EQ(service.Output(), c.output);
    auto messages = LogMessages(service.Log());
    ASSERT_FALSE(messages.empty());
    if (!c.logged.empty()) {
      auto at = std::find(messages.begin(), messages.end(), c.logged);
      ASSERT_NE(at, messages.end()) << service.Log();
      ASSERT_NE(at + 1, messages.end()) << "the reason follows";
      EXPECT_FALSE(at[1].empty());
    }
    EXPECT_FALSE(messages.back().empty()) << "the last line names the error";
  }
}

TEST(Startup, GuardKeepsShutdownBehindTheLogin) {
  test::TempDir dir;
  test::WriteFile(dir / "config.json", R"({"host":"127.0.0.1","port":"0","username":"packer"})");
  test::ServiceProcess service(dir.path());
  auto url = service.WaitForBanner();
  ASSERT_TRUE(url.has_value()) << service.Output();
  std::string base = "http://127.0.0.1:" + std::to_string(test::ServiceProcess::PortOf(*url));
  auto r = test::Get(base + "/shutdown");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("Location"), "/login");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(service.Running());
  EXPECT_EQ(test::Get(base + "/heartbeat").status, 200);
}

}  // namespace
}  // namespace tw
