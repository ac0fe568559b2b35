#pragma once
// The service's view of its label printers' own status. One object, owned by whoever serves the
// pages; every tracked printer has one worker thread, so a printer never gets two status
// connections at once and a slow printer never holds up another one or a caller.
//
// Asking rules:
//  - a printer that has never answered is "not watched": Status() gives nothing for it;
//  - a printer that answered before and now gives no answer reads "not-answering";
//  - a refused connection while the spooler is printing to it is "busy": the last record stands;
//  - back-off: after 3 silent tries in a row, a printer that has answered before is asked at
//    most once every 5 s, one that never answered at most once a minute (counted from the start
//    of the last try), however often callers ask; callers then get the last record at once. The
//    first answer ends the back-off.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/query.h"
#include "device/status.h"

namespace tw::device {

class Watcher {
 public:
  struct Options {
    QueryLimits limits;
    std::chrono::milliseconds fresh{2000};  // an answer this young is served without asking again
    std::chrono::milliseconds every{5000};  // the pace while someone watches a printer
    int silentBeforeBackOff = 3;
    std::chrono::milliseconds backOffAnswered{5000};
    std::chrono::milliseconds backOffNeverAnswered{60000};
    // The hooks run on a printer's worker thread: they must be thread-safe and must not call
    // Track or Forget (which wait for that thread).
    // Whether the spooler is printing on the queue right now; without it a refusal is silence.
    std::function<bool(const std::string& queue)> spoolerPrinting;
    // Called from a worker thread when a printer's record changes (what a page or /events shows),
    // and with nothing when a printer stops being watched.
    std::function<void(const std::string& queue, const std::optional<DeviceStatus>& status)> onChange;
    // Replaces the network query in tests.
    std::function<QueryResult(const Address&, const QueryLimits&)> queryForTest;
  };

  explicit Watcher(Options options);
  Watcher() : Watcher(Options{}) {}
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching `queue` at `address`; an address that changed starts the printer afresh.
  // Queue names compare without letter case.
  void Track(const std::string& queue, const Address& address);
  // Stops watching `queue` (waits for a query in progress to end).
  void Forget(const std::string& queue);
  std::vector<std::string> Tracked() const;

  // The record for /status: nothing while the printer has never answered. A record older than
  // Options::fresh, or one of silence, is asked for again first, waiting at most `wait` for the
  // answer.
  std::optional<DeviceStatus> Status(const std::string& queue, std::chrono::milliseconds wait);

  // Asks now whatever the age of the record (right before and right after a job), waiting at
  // most `wait`; the back-off still applies.
  std::optional<DeviceStatus> AskNow(const std::string& queue, std::chrono::milliseconds wait);

  // Asks every Options::every until `until`: while a job to it is unfinished, or a page or an
  // event subscriber looks at it. Later calls extend, never shorten.
  void WatchUntil(const std::string& queue, std::chrono::steady_clock::time_point until);

  // The address a tracked queue is asked at.
  std::optional<Address> AddressOf(const std::string& queue) const;

 private:
  struct Printer;
  using Clock = std::chrono::steady_clock;

  void Run(const std::shared_ptr<Printer>& printer);
  void Apply(Printer& printer, const QueryResult& result, bool spoolerPrinting, Clock::time_point now);
  std::optional<DeviceStatus> Request(const std::string& queue, std::chrono::milliseconds wait, bool onlyWhenStale);
  std::shared_ptr<Printer> Find(const std::string& queue) const;
  void Stop(const std::shared_ptr<Printer>& printer);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Printer>> printers_;  // by lower-case queue name
};

}  // namespace tw::device
