#pragma once
// Where an SQS client finds its credentials and its endpoint when the queue's own settings
// don't give them: the environment and the shared credentials file, as AWS tools do.

#include <functional>
#include <optional>
#include <string>

#include "util/error.h"

namespace tw::queue {

struct AwsCredentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // only for temporary credentials
};

// Reads one environment variable; nullopt when unset. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> processEnv(const std::string& name);

// The queue's key and secret when both are set; otherwise AWS_ACCESS_KEY_ID and
// AWS_SECRET_ACCESS_KEY (AWS_SESSION_TOKEN), then the profile (AWS_PROFILE, else "default") of
// the shared credentials file (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials). The error
// says what each source lacked.
Result<AwsCredentials> resolveCredentials(const std::string& key, const std::string& secret,
                                          const EnvLookup& env = processEnv);

// AWS_ENDPOINT_URL_SQS, else AWS_ENDPOINT_URL, else the public endpoint of the region.
std::string sqsEndpoint(const std::string& region, const EnvLookup& env = processEnv);

}  // namespace tw::queue
