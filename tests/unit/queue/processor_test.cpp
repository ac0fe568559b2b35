#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "queue/queue.h"
#include "util/log.h"

namespace tw::queue {
namespace {

using ::testing::ElementsAre;

// Hands out scripted poll results, then empty polls.
class ScriptedJobs : public Jobs {
 public:
  explicit ScriptedJobs(std::deque<std::string> results) : results_(std::move(results)) {}
  bool Process(const Handler& handler) override {
    std::string next;
    {
      std::lock_guard lock(mu_);
      ++polls_;
      if (results_.empty()) return false;
      next = results_.front();
      results_.pop_front();
    }
    if (next.empty()) return false;
    Outcome outcome = handler(next);
    std::lock_guard lock(mu_);
    outcomes_.push_back(outcome);
    return true;
  }
  std::vector<Outcome> outcomes() const {
    std::lock_guard lock(mu_);
    return outcomes_;
  }
  int polls() const {
    std::lock_guard lock(mu_);
    return polls_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::string> results_;
  std::vector<Outcome> outcomes_;
  int polls_ = 0;
};

class Handled {
 public:
  void Add(const std::string& message) {
    std::lock_guard lock(mu_);
    messages_.push_back(message);
    cv_.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

TEST(Processor, HandsEveryMessageOnInOrderAndLogsEachPoll) {
  log::Capture capture;
  auto owned = std::make_unique<ScriptedJobs>(std::deque<std::string>{"first", "", "second"});
  ScriptedJobs* jobs = owned.get();
  Handled handled;
  Processor processor(std::move(owned), std::chrono::milliseconds(5));
  processor.Start([&](const std::string& m) {
    log::Println("handling", m);
    // Stopping from inside the handler pins where the loop ends; a stop from the test thread
    // could land after one more poll on a busy machine.
    if (m == "second") processor.Stop();
    handled.Add(m);
    return m == "first" ? Outcome::Retry : Outcome::SetAside;
  });
  ASSERT_TRUE(handled.WaitFor(2));
  processor.Wait();

  EXPECT_THAT(handled.messages(), ElementsAre("first", "second"));
  // The queue learns what became of each message.
  EXPECT_THAT(jobs->outcomes(), ElementsAre(Outcome::Retry, Outcome::SetAside));
  // The handler runs on the polling thread, after the poll's two lines and before the next poll.
  EXPECT_THAT(capture.Messages(),
              ElementsAre("checking queue", "Received message: first", "handling first", "checking queue",
                          "checking queue", "Received message: second", "handling second"));
}

TEST(Processor, StopEndsTheLoopBeforeItsNextPoll) {
  auto owned = std::make_unique<ScriptedJobs>(std::deque<std::string>{});
  ScriptedJobs* jobs = owned.get();
  Processor processor(std::move(owned), std::chrono::milliseconds(1));
  processor.Start([](const std::string&) { return Outcome::Done; });
  while (jobs->polls() < 3) std::this_thread::yield();
  processor.Stop();
  processor.Wait();
  int polls = jobs->polls();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(jobs->polls(), polls);
}

// Only a poll that found nothing waits out the interval: a backlog is handed on without pauses,
// and Stop ends a pause under way.
TEST(Processor, PausesOnlyAfterAnEmptyPollAndStopEndsThePause) {
  constexpr auto kHour = std::chrono::hours(1);
  auto owned = std::make_unique<ScriptedJobs>(std::deque<std::string>{"a", "b", "c", ""});
  ScriptedJobs* jobs = owned.get();
  Handled handled;
  Processor processor(std::move(owned), kHour);
  processor.Start([&](const std::string& m) {
    handled.Add(m);
    return Outcome::Done;
  });
  ASSERT_TRUE(handled.WaitFor(3));
  while (jobs->polls() < 4) std::this_thread::yield();  // the empty poll: now in the hour's pause
  processor.Stop();
  processor.Wait();  // would hang for the hour
  EXPECT_EQ(jobs->polls(), 4);
}

TEST(Processor, KeepsPollingAfterTheHandleIsGone) {
  Handled handled;
  std::unique_ptr<Processor> processor = std::make_unique<Processor>(
      std::make_unique<ScriptedJobs>(std::deque<std::string>{"", "", "late"}), std::chrono::milliseconds(1));
  processor->Start([&](const std::string& m) {
    handled.Add(m);
    return Outcome::Done;
  });
  Processor copy = *processor;  // the loop outlives the handle that started it
  processor.reset();
  EXPECT_TRUE(handled.WaitFor(1));
  copy.Stop();
  copy.Wait();
}

}  // namespace
}  // namespace tw::queue
