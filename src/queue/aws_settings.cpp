#include "queue/aws_settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tw::queue {

namespace {

std::string trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t begin = s.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return "";
  size_t end = s.find_last_not_of(blanks);
  return std::string(s.substr(begin, end - begin + 1));
}

std::string nonEmpty(const EnvLookup& env, const std::string& name) {
  auto value = env(name);
  return value ? *value : "";
}

std::string homeFolder(const EnvLookup& env) {
#ifdef _WIN32
  if (auto profile = nonEmpty(env, "USERPROFILE"); !profile.empty()) return profile;
#endif
  return nonEmpty(env, "HOME");
}

// The settings of one [profile] section of an INI-style credentials file.
Result<AwsCredentials> readProfile(const std::string& file, const std::string& profile) {
  std::ifstream in(file);
  if (!in) return Fail("shared credentials file " + file + " can't be read");
  AwsCredentials found;
  bool inSection = false, sectionSeen = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string text = trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text.front() == '[' && text.back() == ']') {
      inSection = trim(std::string_view(text).substr(1, text.size() - 2)) == profile;
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim(std::string_view(text).substr(0, eq));
    std::string value = trim(std::string_view(text).substr(eq + 1));
    if (name == "aws_access_key_id") found.accessKeyId = value;
    if (name == "aws_secret_access_key") found.secretAccessKey = value;
    if (name == "aws_session_token") found.sessionToken = value;
  }
  if (!sectionSeen) return Fail("shared credentials file " + file + " has no profile " + profile);
  if (found.accessKeyId.empty() || found.secretAccessKey.empty()) {
    return Fail("profile " + profile + " of " + file + " lacks aws_access_key_id or aws_secret_access_key");
  }
  return found;
}

}  // namespace

std::optional<std::string> processEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<AwsCredentials> resolveCredentials(const std::string& key, const std::string& secret,
                                          const EnvLookup& env) {
  if (!key.empty() && !secret.empty()) return AwsCredentials{key, secret, ""};

  std::string envKey = nonEmpty(env, "AWS_ACCESS_KEY_ID");
  std::string envSecret = nonEmpty(env, "AWS_SECRET_ACCESS_KEY");
  if (!envKey.empty() && !envSecret.empty()) {
    return AwsCredentials{envKey, envSecret, nonEmpty(env, "AWS_SESSION_TOKEN")};
  }
  std::string envProblem = "environment: AWS_ACCESS_KEY_ID or AWS_SECRET_ACCESS_KEY not set";

  std::string file = nonEmpty(env, "AWS_SHARED_CREDENTIALS_FILE");
  if (file.empty()) {
    std::string home = homeFolder(env);
    if (home.empty()) return Fail("no AWS credentials: " + envProblem + "; shared credentials file: no home folder");
    file = home + "/.aws/credentials";
  }
  std::string profile = nonEmpty(env, "AWS_PROFILE");
  if (profile.empty()) profile = "default";
  auto shared = readProfile(file, profile);
  if (!shared) return Fail("no AWS credentials: " + envProblem + "; " + shared.error().message);
  return shared;
}

std::string sqsEndpoint(const std::string& region, const EnvLookup& env) {
  if (auto url = nonEmpty(env, "AWS_ENDPOINT_URL_SQS"); !url.empty()) return url;
  if (auto url = nonEmpty(env, "AWS_ENDPOINT_URL"); !url.empty()) return url;
  std::string domain = region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
  return "https://sqs." + region + "." + domain;
}

}  // namespace tw::queue
