#pragma once
// How jobs ended that the CUPS scheduler no longer holds. A scheduler without job history
// (PreserveJobHistory No) forgets a job as soon as it ended, canceled or printed alike; its
// notifications ("ippget" pull subscriptions to job-completed) still say how each one ended.
#ifndef _WIN32

#include <cups/cups.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "printer/spooler.h"

namespace tw::printer {

// The word for one of IPP's job-state values ("pending" ... "completed").
std::string JobStateWord(int state);

class CupsJobEvents {
 public:
  // Makes sure this process is subscribed to the job ends of queue `printer` on the scheduler
  // `http` talks to, so that a job that ends after it can be told later. One queue's ends only:
  // the scheduler keeps the last hundred notifications of a subscription, and the jobs of every
  // other queue would push ours out. A second subscription to the whole scheduler hears of jobs
  // that ended before they were given to their queue's printer. Cheap while subscribed; a subscription is
  // leased for minutes only (the scheduler holds few, and a process that is killed can't give
  // its own back) and replaced while it is used. A scheduler that refuses is asked again after a
  // while.
  void Subscribe(http_t* http, const std::string& printer);
  // How job `id` of `printer` ended, by the scheduler's notifications; nullopt when none says
  // (not subscribed when it ended, or the notification dropped).
  std::optional<JobStatus> Ended(http_t* http, const std::string& printer, JobId id);

 private:
  struct Subscription {
    int id = 0;
    int next = 1;  // the sequence number of the next notification to fetch
  };
  struct Server {
    std::vector<Subscription> subscriptions;  // newest last; an older one is kept while it lasts
    std::chrono::steady_clock::time_point renewAt;
    // How jobs ended, from the notifications fetched so far; the oldest forgotten first.
    std::unordered_map<JobId, JobStatus> ended;
    std::deque<JobId> order;
  };
  // Subscribe for one queue, or for the whole scheduler with "". Called with mu_ held.
  void SubscribeTo(http_t* http, const std::string& printer);
  // Fetches the notifications not fetched yet into `server.ended`.
  void Fetch(http_t* http, Server& server);

  std::mutex mu_;                          // held across a fetch, so that sequence numbers advance in order
  std::map<std::string, Server> byQueue_;  // by scheduler and queue ("" for all); guarded by mu_
};

}  // namespace tw::printer

#endif  // !_WIN32
