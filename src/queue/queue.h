#pragma once
// Remote job queues: the job-source interface and the processor that polls one source.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tw::queue {

// A source of label messages. Get waits (server side) for one message and returns it, or ""
// when there was none or the poll failed; failures are logged, never returned.
class Jobs {
 public:
  virtual ~Jobs() = default;
  virtual std::string Get() = 0;
};

using Handler = std::function<void(const std::string& message)>;

// Polls one job source on a thread of its own and hands every message to a handler, on that
// thread. The loop belongs to no object: it runs until Stop, even when the Processor that
// started it is gone, so start-up can start processors and forget them.
class Processor {
 public:
  explicit Processor(std::unique_ptr<Jobs> jobs,
                     std::chrono::milliseconds interval = std::chrono::seconds(1));

  // Starts the polling loop and returns at once.
  void Start(Handler handler);
  // The loop ends before its next poll; a poll under way still delivers its message.
  void Stop();
  // Blocks until the loop has ended (after Stop); returns at once when it never started.
  void Wait();

 private:
  struct Loop;
  std::shared_ptr<Loop> loop_;
};

}  // namespace tw::queue
