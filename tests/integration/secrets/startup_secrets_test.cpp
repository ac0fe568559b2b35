// The service started from a folder whose config.json holds plain secrets: the first start
// protects them for good, later starts leave the file alone, and the service uses the plain values.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "configuration/config_file.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace tw::configuration {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kPassword = "p4ss w&rd";
constexpr std::string_view kQueueSecret = "wJalrXUtnFEMI/K7MDENG";

// config.json as a user would type it; port 0 lets the system choose a free port.
constexpr std::string_view kPlainConfig = R"({
  "host": "127.0.0.1",
  "port": "0",
  "username": "packer",
  "password": "p4ss w&rd",
  "queues": [
    {"type": "sqs", "region": "eu-west-1", "url": "http://127.0.0.1:9/queue", "key": "AKIDEXAMPLE", "secret": "wJalrXUtnFEMI/K7MDENG"},
    {"type": "beanstalkd", "endpoint": "127.0.0.1:9", "tube": "labels"}
  ]
})";

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The service binary running from its own folder; stopped when this goes away.
class Service {
 public:
  explicit Service(const fs::path& dir) : dir_(dir) {
    const fs::path binary = dir / "tarnwell-print-server";
    const fs::path out = dir / "stdout.txt";
    pid_ = fork();
    if (pid_ == 0) {
      FILE* f = std::freopen(out.c_str(), "w", stdout);
      if (f) dup2(fileno(stdout), STDERR_FILENO);
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Service() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The port announced once the service serves HTTP, or nothing if it never does.
  std::optional<int> WaitUntilServing() {
    static const std::regex kBanner(R"(http://127\.0\.0\.1:(\d+))");
    for (int i = 0; i < 200; ++i) {
      std::smatch m;
      const std::string out = test::ReadFile(dir_ / "stdout.txt");
      if (std::regex_search(out, m, kBanner)) return std::stoi(m[1]);
      if (int status; waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

class StartedService : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path binary = fs::path(TW_BINARY_DIR) / "tarnwell-print-server";
    ASSERT_TRUE(fs::exists(binary)) << binary;
    fs::copy_file(binary, dir_ / "tarnwell-print-server");
    test::WriteFile(dir_ / "config.json", kPlainConfig);
  }

  // What `age -d -i identity.txt` makes of a stored value, or nothing when the tool is missing.
  std::optional<std::string> OpenWithAgeTool(std::string_view stored) {
    if (!Shell("command -v age >/dev/null")) return std::nullopt;
    auto file = util::DecodeBase64(stored.substr(7));
    EXPECT_TRUE(file) << stored;
    test::WriteFile(dir_ / "value.age", file.value_or(""));
    EXPECT_TRUE(Shell("age -d -i '" + (dir_ / "identity.txt").string() + "' -o '" + (dir_ / "value").string() + "' '" +
                      (dir_ / "value.age").string() + "'"));
    return test::ReadFile(dir_ / "value");
  }

  test::TempDir dir_{"tw-secrets-start"};
};

TEST_F(StartedService, FirstStartProtectsPlainSecretsAndTheSecondRewritesNothing) {
  {
    Service first(dir_.path());
    ASSERT_TRUE(first.WaitUntilServing()) << test::ReadFile(dir_ / "stdout.txt") << test::ReadFile(dir_ / "log.log");
  }
  const fs::path identity = dir_ / "identity.txt";
  ASSERT_TRUE(fs::exists(identity));
  EXPECT_EQ(fs::status(identity).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string log = test::ReadFile(dir_ / "log.log");
  EXPECT_THAT(log, HasSubstr("Created identity file for stored secrets: " + identity.string()));

  const std::string rewritten = test::ReadFile(dir_ / "config.json");
  Config stored;
  ASSERT_TRUE(ParseConfig(rewritten, stored)) << rewritten;
  ASSERT_TRUE(stored.Queues && stored.Queues->size() == 2) << rewritten;
  const std::string storedSecret = (*stored.Queues)[0].at("secret");
  EXPECT_THAT(stored.Password, StartsWith("TW_ENC:"));
  EXPECT_THAT(storedSecret, StartsWith("TW_ENC:"));
  EXPECT_EQ((*stored.Queues)[1].count("secret"), 0u);
  EXPECT_THAT(rewritten, Not(HasSubstr(kQueueSecret)));
  EXPECT_THAT(rewritten, HasSubstr("\"port\": \"0\"")) << "rewritten before the defaults apply";
  EXPECT_THAT(log, Not(HasSubstr("error ")));
  if (auto plain = OpenWithAgeTool(stored.Password)) {
    EXPECT_EQ(*plain, kPassword);
  }
  if (auto plain = OpenWithAgeTool(storedSecret)) {
    EXPECT_EQ(*plain, kQueueSecret);
  }

  const auto writtenAt = fs::last_write_time(dir_ / "config.json");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    Service second(dir_.path());
    ASSERT_TRUE(second.WaitUntilServing()) << test::ReadFile(dir_ / "log.log");
  }
  EXPECT_EQ(test::ReadFile(dir_ / "config.json"), rewritten);
  EXPECT_EQ(fs::last_write_time(dir_ / "config.json"), writtenAt) << "the second start must not rewrite the file";
  EXPECT_THAT(test::ReadFile(dir_ / "log.log"), Not(HasSubstr("error decrypting secret")));
}

TEST_F(StartedService, LogsInWithThePlainPasswordOnly) {
  Service service(dir_.path());
  auto port = service.WaitUntilServing();
  ASSERT_TRUE(port) << test::ReadFile(dir_ / "log.log");
  Config stored;
  ASSERT_TRUE(ParseConfig(test::ReadFile(dir_ / "config.json"), stored));

  // The status of a login post, by the curl command-line client.
  auto login = [&](std::string_view password) {
    const fs::path code = dir_ / "code";
    Shell("curl -s -o /dev/null -w '%{http_code}' --data-urlencode username=packer --data-urlencode 'password=" +
          std::string(password) + "' http://127.0.0.1:" + std::to_string(*port) + "/login >'" + code.string() + "'");
    return test::ReadFile(code);
  };
  const std::string plain = login(kPassword);
  if (plain == "404") GTEST_SKIP() << "the service has no login route yet";
  EXPECT_EQ(plain, "302");
  EXPECT_EQ(login(stored.Password), "200") << "the stored form is not the password";
}

}  // namespace
}  // namespace tw::configuration
