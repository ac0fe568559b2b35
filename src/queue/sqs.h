#pragma once
// A job source on an Amazon SQS queue, spoken to in SQS's JSON protocol over HTTPS.

#include <string>

#include "queue/queue.h"

namespace tw::queue {

// Each poll sets up its own client: one long-polled receive, then the delete of what came.
class SQSJobs : public Jobs {
 public:
  SQSJobs(std::string region, std::string url, std::string key, std::string secret)
      : Region(std::move(region)), URL(std::move(url)), Key(std::move(key)), Secret(std::move(secret)) {}

  std::string Region;
  std::string URL;  // the queue URL, sent as QueueUrl
  std::string Key;
  std::string Secret;

  std::string Get() override;
};

}  // namespace tw::queue
