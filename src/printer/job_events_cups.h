#pragma once
// How jobs ended that the CUPS scheduler no longer holds. A scheduler without job history
// (PreserveJobHistory No) forgets a job as soon as it ended, canceled or printed alike; its
// notifications ("ippget" pull subscriptions to job-completed) still say how each one ended.
#ifndef _WIN32

#include <cups/cups.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "printer/spooler.h"

namespace tw::printer {

// The word for one of IPP's job-state values ("pending" ... "completed").
std::string JobStateWord(int state);

class CupsJobEvents {
 public:
  // Makes sure this process is subscribed to the job ends of the scheduler `http` talks to, so
  // that a job started after it can be told later. Cheap once subscribed; a scheduler that refuses
  // is asked again only after a while.
  void Subscribe(http_t* http);
  // How job `id` ended, by the scheduler's kept notifications; nullopt when none is kept (never
  // subscribed, or the notification already dropped).
  std::optional<JobStatus> Ended(http_t* http, JobId id);

 private:
  struct Subscriptions {
    std::vector<int> ids;  // newest last; an older one is kept while its lease lasts
    std::chrono::steady_clock::time_point renewAt;
  };
  std::mutex mu_;
  std::map<std::string, Subscriptions> byServer_;  // guarded by mu_
};

}  // namespace tw::printer

#endif  // !_WIN32
