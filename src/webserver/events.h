#pragma once
// The service's live events for "/events": a `status` event when a printer's state, reasons or
// message change, and a `job` event when one of the service's jobs changes state. Publishers
// never wait for subscribers: each subscriber has a queue of its own, and one that falls behind
// loses its oldest events.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::webserver {

struct Event {
  std::string type;  // "status", "job"
  std::string data;  // one JSON record
};

class EventHub {
  struct Queue;

 public:
  // Events a subscriber may have waiting before the oldest goes: a page that reads nothing for a
  // while is sent the latest state, not a backlog.
  static constexpr std::size_t kQueueLength = 64;

  // One subscriber's place in the hub, from Subscribe() until it is destroyed.
  class Subscription {
   public:
    Subscription(EventHub& hub, std::shared_ptr<Queue> queue) : hub_(&hub), queue_(std::move(queue)) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&&) = delete;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    // The events published since the last call, oldest first; waits up to `wait` for one.
    std::vector<Event> Next(std::chrono::milliseconds wait);
    // How many events this subscriber lost for falling behind.
    std::uint64_t Lost() const;

   private:
    EventHub* hub_;
    std::shared_ptr<Queue> queue_;
  };

  // A new subscriber, sent every event published from now on, up to `capacity` waiting.
  Subscription Subscribe(std::size_t capacity = kQueueLength);
  // Sends `data` (one JSON record, no line breaks) as an event named `type` ("status", "job") to
  // every subscriber. Never blocks on a slow subscriber.
  void Publish(std::string_view type, std::string data);
  std::size_t Subscribers() const;

 private:
  struct Queue {
    explicit Queue(std::size_t capacity) : capacity(capacity) {}
    const std::size_t capacity;
    std::mutex mu;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<const Event>> events;
    std::uint64_t lost = 0;
  };
  void Leave(const Queue* queue);

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Queue>> queues_;
};

}  // namespace tw::webserver
