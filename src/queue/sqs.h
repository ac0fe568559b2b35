#pragma once
// A job source on an Amazon SQS queue, spoken to in SQS's JSON protocol over HTTPS.

#include <atomic>
#include <chrono>
#include <string>

#include "queue/queue.h"

namespace tw::queue {

// How long a received message stays hidden from other receivers while it prints; a print that
// takes longer (a spooler timing out) may see it handed out again.
inline constexpr int kPrintingSeconds = 60;

// The most messages one receive asks for (SQS's own limit).
inline constexpr int kMessagesPerReceive = 10;
// How long one receive waits on the server for a message to arrive (SQS's longest).
inline constexpr int kLongPollSeconds = 20;

// Each poll sets up its own client: one long-polled receive of up to kMessagesPerReceive
// messages, then each message printed and deleted in turn, the delete right after its print. A
// message whose print failed stays and becomes visible again after kRetryDelay
// (ChangeMessageVisibility). Messages of a receive that would be handled after half their hidden
// time (kPrintingSeconds) are made visible again instead, so that no one prints twice.
class SQSJobs : public Jobs {
 public:
  SQSJobs(std::string region, std::string url, std::string key, std::string secret)
      : Region(std::move(region)), URL(std::move(url)), Key(std::move(key)), Secret(std::move(secret)) {}

  std::string Region;
  std::string URL;  // the queue URL, sent as QueueUrl
  std::string Key;
  std::string Secret;

  bool Process(const Handler& handler) override { return process(handler, kMessagesPerReceive); }
  bool ProcessOne(const Handler& handler) override { return process(handler, 1); }
  void SetStopping(bool stopping) override { stopping_ = stopping; }

 private:
  bool process(const Handler& handler, int most);
  std::atomic<bool> stopping_{false};
};

}  // namespace tw::queue
