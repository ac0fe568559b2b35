#include "queue/aws_settings.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tw::queue {
namespace {

EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AwsCredentials, ComeFromTheQueueThenTheEnvironmentThenTheSharedFile) {
  test::TempDir dir;
  test::WriteFile(dir / "credentials",
                  "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = FILESECRET\n\n"
                  "# another account\n[ops]\naws_access_key_id=OPSKEY\naws_secret_access_key=OPSSECRET\n"
                  "aws_session_token=OPSTOKEN\n");
  const std::string file = (dir / "credentials").string();
  struct Case {
    std::string name, key, secret;
    std::map<std::string, std::string> env;
    AwsCredentials want;
  };
  const Case cases[] = {
      {"queue settings win", "QKEY", "QSECRET", {{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SECRET_ACCESS_KEY", "ES"}}, {"QKEY", "QSECRET", ""}},
      {"a key alone is not enough", "QKEY", "", {{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SECRET_ACCESS_KEY", "ES"}, {"AWS_SESSION_TOKEN", "ET"}}, {"EK", "ES", "ET"}},
      {"a secret alone is not enough", "", "QSECRET", {{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SECRET_ACCESS_KEY", "ES"}}, {"EK", "ES", ""}},
      {"half the environment falls to the file", "", "", {{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SHARED_CREDENTIALS_FILE", file}}, {"FILEKEY", "FILESECRET", ""}},
      {"named profile", "", "", {{"AWS_SHARED_CREDENTIALS_FILE", file}, {"AWS_PROFILE", "ops"}}, {"OPSKEY", "OPSSECRET", "OPSTOKEN"}},
      {"home folder", "", "", {{"HOME", dir.path().string() + "/home"}}, {"HOMEKEY", "HOMESECRET", ""}},
  };
  std::filesystem::create_directories(dir / "home/.aws");
  test::WriteFile(dir / "home/.aws/credentials", "[default]\naws_access_key_id=HOMEKEY\naws_secret_access_key=HOMESECRET\n");
  for (const auto& c : cases) {
    auto got = resolveCredentials(c.key, c.secret, envOf(c.env));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(got->accessKeyId, c.want.accessKeyId) << c.name;
    EXPECT_EQ(got->secretAccessKey, c.want.secretAccessKey) << c.name;
    EXPECT_EQ(got->sessionToken, c.want.sessionToken) << c.name;
  }
}

TEST(AwsCredentials, SayWhatEachSourceLacked) {
  test::TempDir dir;
  test::WriteFile(dir / "credentials", "[default]\naws_access_key_id=ONLYKEY\n");
  struct Case {
    std::map<std::string, std::string> env;
    std::string mentions;
  };
  const Case cases[] = {
      {{{"AWS_SHARED_CREDENTIALS_FILE", (dir / "missing").string()}}, "can't be read"},
      {{{"AWS_SHARED_CREDENTIALS_FILE", (dir / "credentials").string()}, {"AWS_PROFILE", "nope"}}, "has no profile nope"},
      {{{"AWS_SHARED_CREDENTIALS_FILE", (dir / "credentials").string()}}, "lacks aws_access_key_id or aws_secret_access_key"},
  };
  for (const auto& c : cases) {
    auto got = resolveCredentials("", "", envOf(c.env));
    ASSERT_FALSE(got.has_value()) << c.mentions;
    EXPECT_THAT(got.error().message, ::testing::HasSubstr("AWS_ACCESS_KEY_ID")) << c.mentions;
    EXPECT_THAT(got.error().message, ::testing::HasSubstr(c.mentions));
  }
}

TEST(SqsEndpoint, IsOverriddenTheAwsWay) {
  struct Case {
    std::string region;
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {"eu-west-1", {}, "https://sqs.eu-west-1.amazonaws.com"},
      {"cn-north-1", {}, "https://sqs.cn-north-1.amazonaws.com.cn"},
      {"eu-west-1", {{"AWS_ENDPOINT_URL", "http://127.0.0.1:4566"}}, "http://127.0.0.1:4566"},
      {"eu-west-1", {{"AWS_ENDPOINT_URL", "http://a"}, {"AWS_ENDPOINT_URL_SQS", "http://b"}}, "http://b"},
      {"eu-west-1", {{"AWS_ENDPOINT_URL_SQS", ""}}, "https://sqs.eu-west-1.amazonaws.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqsEndpoint(c.region, envOf(c.env)), c.want) << c.region;
}

}  // namespace
}  // namespace tw::queue
