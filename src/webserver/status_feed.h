#pragma once
// The printers' state for "/events" subscribers: while at least one is connected, the status
// record is read about once a second and published as a `status` event whenever what it says
// about the printers changes. Nothing is read while nobody subscribes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tw::webserver {

struct Site;

class StatusFeed {
 public:
  static constexpr auto kReadEvery = std::chrono::seconds(1);

  // One subscriber's interest, from Join() until it is destroyed.
  class Viewer {
   public:
    explicit Viewer(StatusFeed& feed) : feed_(&feed) {}
    Viewer(Viewer&& other) noexcept : feed_(std::exchange(other.feed_, nullptr)) {}
    Viewer& operator=(Viewer&&) = delete;
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    ~Viewer();

   private:
    StatusFeed* feed_;
  };

  StatusFeed() = default;
  StatusFeed(const StatusFeed&) = delete;
  StatusFeed& operator=(const StatusFeed&) = delete;
  ~StatusFeed();

  // Starts the reading for the first viewer (reading the status once before it returns).
  Viewer Join(Site& site);
  // The status record read last: what a new subscriber is sent first.
  std::string Latest() const;

 private:
  void Run(Site& site, std::uint64_t generation);
  // Publishes what the label printers themselves now say of jobs the spooler completed (waiting,
  // printed, unconfirmed): no spooler look changes those, so the follower never would.
  void PublishConfirmations(Site& site);
  void Leave();

  mutable std::mutex mu_;
  std::condition_variable wake_;
  int viewers_ = 0;
  // Each start of the reading; a reading thread ends once it is no longer the current one.
  std::uint64_t generation_ = 0;
  std::string latest_;
  // What the last record says about the printers, without what changes with every reading.
  std::string fingerprint_;
  // The state last published of each recent job that a printer still has to confirm; used by
  // the reading thread alone.
  std::map<std::string, std::string> confirming_;
  std::thread thread_;
};

}  // namespace tw::webserver
