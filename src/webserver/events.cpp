#include "webserver/events.h"

#include <algorithm>
#include <utility>

namespace tw::webserver {

EventHub::Subscription::Subscription(Subscription&& other) noexcept
    : hub_(std::exchange(other.hub_, nullptr)), queue_(std::move(other.queue_)) {}

EventHub::Subscription::~Subscription() {
  if (hub_ != nullptr) hub_->Leave(queue_.get());
}

std::vector<Event> EventHub::Subscription::Next(std::chrono::milliseconds wait) {
  std::unique_lock lock(queue_->mu);
  queue_->arrived.wait_for(lock, wait, [&] { return !queue_->events.empty(); });
  std::vector<Event> out;
  out.reserve(queue_->events.size());
  for (const auto& event : queue_->events) out.push_back(*event);
  queue_->events.clear();
  return out;
}

std::uint64_t EventHub::Subscription::Lost() const {
  std::lock_guard lock(queue_->mu);
  return queue_->lost;
}

EventHub::Subscription EventHub::Subscribe(std::size_t capacity) {
  auto queue = std::make_shared<Queue>(std::max<std::size_t>(capacity, 1));
  std::lock_guard lock(mu_);
  queues_.push_back(queue);
  return Subscription(*this, std::move(queue));
}

void EventHub::Publish(std::string_view type, std::string data) {
  auto event = std::make_shared<const Event>(Event{std::string(type), std::move(data)});
  std::lock_guard lock(mu_);
  for (const auto& queue : queues_) {
    {
      std::lock_guard queued(queue->mu);
      if (queue->events.size() >= queue->capacity) {
        queue->events.pop_front();
        ++queue->lost;
      }
      queue->events.push_back(event);
    }
    queue->arrived.notify_one();
  }
}

std::size_t EventHub::Subscribers() const {
  std::lock_guard lock(mu_);
  return queues_.size();
}

void EventHub::Leave(const Queue* queue) {
  std::lock_guard lock(mu_);
  std::erase_if(queues_, [queue](const auto& q) { return q.get() == queue; });
}

}  // namespace tw::webserver
