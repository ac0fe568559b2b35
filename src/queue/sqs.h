#pragma once
// A job source on an Amazon SQS queue, spoken to in SQS's JSON protocol over HTTPS.

#include <string>

#include "queue/queue.h"

namespace tw::queue {

// How long a received message stays hidden from other receivers while it prints; a print that
// takes longer (a spooler timing out) may see it handed out again.
inline constexpr int kPrintingSeconds = 60;

// Each poll sets up its own client: one long-polled receive, then the delete of what came once it
// printed. A message whose print failed stays and becomes visible again after kRetryDelay
// (ChangeMessageVisibility).
class SQSJobs : public Jobs {
 public:
  SQSJobs(std::string region, std::string url, std::string key, std::string secret)
      : Region(std::move(region)), URL(std::move(url)), Key(std::move(key)), Secret(std::move(secret)) {}

  std::string Region;
  std::string URL;  // the queue URL, sent as QueueUrl
  std::string Key;
  std::string Secret;

  bool Process(const Handler& handler) override;
};

}  // namespace tw::queue
