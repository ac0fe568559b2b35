#pragma once
// Remote job queues: the job-source interface and the processor that polls one source.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tw::queue {

// What became of a message, which decides what the queue does with it.
enum class Outcome {
  Done,      // printed (the spooler took it): deleted
  Retry,     // not printed this time: returned to the queue to come back after kRetryDelay
  SetAside,  // can never print: taken out of the way (buried, or deleted where there is no such place)
};

// How long a message whose print failed waits before it is tried again.
inline constexpr std::chrono::seconds kRetryDelay{10};
// A beanstalkd job that failed this many times is buried instead of released again.
inline constexpr int kMaxAttempts = 50;

using Handler = std::function<Outcome(const std::string& message)>;

// A source of label messages. Process waits (server side) for messages, as many as the source
// hands out in one receive, and gives each to the handler while the queue still holds it, then
// deletes, returns or sets it aside by the outcome before the next one is handled.
// Returns false when there was none or the poll failed; failures are logged, never returned.
class Jobs {
 public:
  virtual ~Jobs() = default;
  virtual bool Process(const Handler& handler) = 0;
  // The same for at most one message.
  virtual bool ProcessOne(const Handler& handler) { return Process(handler); }

  // While stopping, a server-side wait under way ends early (within about a second) with
  // nothing, and messages received but not yet handled go back to the queue at once. Called from
  // another thread than Process.
  virtual void SetStopping(bool stopping) { (void)stopping; }

  // Takes one message and deletes it, or "" when there was none: for readers that only look.
  std::string Get() {
    std::string got;
    ProcessOne([&](const std::string& message) {
      got = message;
      return Outcome::Done;
    });
    return got;
  }
};

// Polls one job source on a thread of its own and hands every message to a handler, on that
// thread. A poll that got messages is followed at once by the next, so a full queue drains at the
// pace of the handler; only a poll that found nothing or failed is followed by the interval. The loop belongs to no object: it runs until Stop, even when the Processor that
// started it is gone, so start-up can start processors and forget them.
class Processor {
 public:
  explicit Processor(std::unique_ptr<Jobs> jobs, std::chrono::milliseconds interval = std::chrono::seconds(1));

  // Starts the polling loop and returns at once. Every message goes to the handler; its outcome
  // decides whether the message is deleted, returned or set aside.
  void Start(Handler handler);
  // The loop ends before its next poll; a server-side wait under way is cut short, and a message
  // already being handled is still settled.
  void Stop();
  // Blocks until the loop has ended (after Stop); returns at once when it never started.
  void Wait();

 private:
  struct Loop;
  std::shared_ptr<Loop> loop_;
};

}  // namespace tw::queue
