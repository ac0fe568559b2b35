#include "queue/queue.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/log.h"

namespace tw::queue {

// Shared by the Processor handle and its thread, so either may go first.
struct Processor::Loop {
  std::unique_ptr<Jobs> jobs;
  std::chrono::milliseconds interval;
  std::atomic<bool> stop{false};

  std::mutex mu;
  std::condition_variable cv;
  bool running = false;

  void Run(const Handler& handler);
};

Processor::Processor(std::unique_ptr<Jobs> jobs, std::chrono::milliseconds interval) : loop_(std::make_shared<Loop>()) {
  loop_->jobs = std::move(jobs);
  loop_->interval = interval;
}

void Processor::Start(Handler handler) {
  loop_->stop = false;
  loop_->jobs->SetStopping(false);
  {
    std::lock_guard lock(loop_->mu);
    loop_->running = true;
  }
  std::thread([loop = loop_, handler = std::move(handler)] {
    loop->Run(handler);
    std::lock_guard lock(loop->mu);
    loop->running = false;
    loop->cv.notify_all();
  }).detach();
}

void Processor::Stop() {
  {
    std::lock_guard lock(loop_->mu);
    loop_->stop = true;
  }
  loop_->jobs->SetStopping(true);
  loop_->cv.notify_all();
}

void Processor::Wait() {
  std::unique_lock lock(loop_->mu);
  loop_->cv.wait(lock, [&] { return !loop_->running; });
}

void Processor::Loop::Run(const Handler& handler) {
  while (!stop) {
    bool got = jobs->Process([&](const std::string& message) {
      log::Println("checking queue");
      log::Printf("Received message: {}", message);
      return handler(message);
    });
    if (got) continue;
    log::Println("checking queue");
    // Waits on the condition, not a sleep, so that Stop ends the pause at once.
    std::unique_lock lock(mu);
    cv.wait_for(lock, interval, [&] { return stop.load(); });
  }
}

}  // namespace tw::queue
