// The watcher's asking rules: not watched until answered, silence after answers is a problem,
// a busy printer is left to the spooler, back-off, one connection per printer, fresh records,
// silence asked again at once.
#include "device/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/temp_dir.h"
#include "virtual_printer.h"

namespace tw::device {
namespace {

using namespace std::chrono_literals;
using Outcome = QueryResult::Outcome;
using Clock = std::chrono::steady_clock;

QueryResult Answered(const Address& address, std::vector<std::string> errors = {}) {
  QueryResult r;
  r.outcome = Outcome::kAnswered;
  DeviceStatus s;
  s.address = address;
  s.answering = true;
  s.hostStatusAnswered = true;
  s.errors = std::move(errors);
  s.checked = std::chrono::system_clock::now();
  ComposeMessage(s);
  r.status = s;
  return r;
}

QueryResult Outcomes(Outcome outcome) {
  QueryResult r;
  r.outcome = outcome;
  return r;
}

// A printer whose answers the test scripts, counting the queries and how many overlap.
struct ScriptedPrinter {
  std::mutex mutex;
  Outcome next = Outcome::kAnswered;
  std::vector<std::string> errors;
  std::chrono::milliseconds takes{0};
  std::atomic<int> queries{0}, inFlight{0}, maxInFlight{0};

  Watcher::Options Options() {
    Watcher::Options o;
    o.queryForTest = [this](const Address& address, const QueryLimits&) {
      int now = ++inFlight;
      int seen = maxInFlight.load();
      while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
      }
      ++queries;
      std::this_thread::sleep_for(takes);
      --inFlight;
      std::lock_guard lock(mutex);
      return next == Outcome::kAnswered ? Answered(address, errors) : Outcomes(next);
    };
    return o;
  }
  void Set(Outcome outcome, std::vector<std::string> e = {}) {
    std::lock_guard lock(mutex);
    next = outcome;
    errors = std::move(e);
  }
};

TEST(Watcher, NotWatchedUntilItAnswersThenSilenceIsAProblem) {
  test::TempDir dir("tw-watch");
  tools::VirtualPrinter printer({.dir = dir.path()});
  Watcher::Options options;
  options.limits = {.connect = 500ms, .answer = 400ms};
  options.fresh = 0ms;
  std::mutex seenMutex;
  std::vector<std::string> seen;
  options.onChange = [&](const std::string& queue, const std::optional<DeviceStatus>& s) {
    std::lock_guard lock(seenMutex);
    seen.push_back(queue + ":" + (s ? s->message : "gone"));
  };
  Watcher watcher(options);
  watcher.Track("Zebra", {"127.0.0.1", printer.Port()});

  printer.Command("set silent");
  EXPECT_FALSE(watcher.Status("zebra", 2s)) << "never answered: not watched";
  printer.Command("clear");
  auto ready = watcher.Status("ZEBRA", 2s);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->answering);
  printer.Command("set media-out");
  EXPECT_EQ(watcher.AskNow("zebra", 2s)->errors, std::vector<std::string>{"media-out"});
  printer.Command("set silent");
  auto silent = watcher.AskNow("zebra", 2s);
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->answering);
  EXPECT_EQ(silent->errors, std::vector<std::string>{"not-answering"});
  printer.Command("clear");
  EXPECT_TRUE(watcher.AskNow("zebra", 2s)->errors.empty());
  watcher.Forget("zebra");
  EXPECT_FALSE(watcher.Status("zebra", 0ms));
  std::lock_guard lock(seenMutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"Zebra:Ready", "Zebra:Out of labels: load labels and the label prints",
                                            "Zebra:Not answering: switched off, unplugged, out of labels or head open",
                                            "Zebra:Ready", "Zebra:gone"}));
}

TEST(Watcher, ARefusalWhileTheSpoolerPrintsLeavesTheRecordAlone) {
  ScriptedPrinter script;
  auto options = script.Options();
  options.fresh = 0ms;
  std::atomic<bool> spoolerPrinting{true};
  options.spoolerPrinting = [&](const std::string&) { return spoolerPrinting.load(); };
  Watcher watcher(options);
  watcher.Track("zebra", {"10.0.0.5", 9100});
  ASSERT_TRUE(watcher.AskNow("zebra", 1s)->errors.empty());
  script.Set(Outcome::kRefused);
  EXPECT_TRUE(watcher.AskNow("zebra", 1s)->errors.empty()) << "busy with a job: the spooler's view stands";
  spoolerPrinting = false;
  EXPECT_EQ(watcher.AskNow("zebra", 1s)->errors, std::vector<std::string>{"not-answering"});
}

TEST(Watcher, BacksOffAfterThreeSilentTries) {
  ScriptedPrinter script;
  auto options = script.Options();
  options.fresh = 0ms;
  options.backOffAnswered = 800ms;
  Watcher watcher(options);
  watcher.Track("zebra", {"10.0.0.5", 9100});
  watcher.AskNow("zebra", 1s);
  script.Set(Outcome::kSilent);
  for (int i = 0; i < 3; ++i) watcher.AskNow("zebra", 1s);
  EXPECT_EQ(script.queries, 4);
  // Callers keep asking; within the back-off they get the last record at once and no query is made.
  auto start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    auto s = watcher.AskNow("zebra", 1s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->errors, std::vector<std::string>{"not-answering"});
  }
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_EQ(script.queries, 4);
  script.Set(Outcome::kAnswered);
  std::this_thread::sleep_for(900ms);
  auto back = watcher.AskNow("zebra", 2s);
  EXPECT_EQ(script.queries, 5) << "asked again once the back-off ended";
  EXPECT_TRUE(back->errors.empty());
  watcher.AskNow("zebra", 1s);
  EXPECT_EQ(script.queries, 6) << "an answer ends the back-off";
}

TEST(Watcher, OneConnectionPerPrinterAndFreshRecordsAreServedFromMemory) {
  ScriptedPrinter script;
  script.takes = 100ms;
  auto options = script.Options();
  options.fresh = 2s;
  Watcher watcher(options);
  watcher.Track("zebra", {"10.0.0.5", 9100});
  std::vector<std::future<std::optional<DeviceStatus>>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return watcher.AskNow("zebra", 3s); }));
  }
  for (auto& c : callers) EXPECT_TRUE(c.get());
  EXPECT_EQ(script.maxInFlight, 1);
  EXPECT_LE(script.queries, 8);
  int before = script.queries;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(watcher.Status("zebra", 1s));
  EXPECT_EQ(script.queries, before) << "a record younger than 2 s is not asked for again";
}

TEST(Watcher, SilenceIsAskedAgainAtOnceSoAPrinterThatIsBackIsSeen) {
  ScriptedPrinter script;
  auto options = script.Options();
  options.fresh = 2s;
  Watcher watcher(options);
  watcher.Track("zebra", {"10.0.0.5", 9100});
  ASSERT_TRUE(watcher.AskNow("zebra", 1s));
  script.Set(Outcome::kSilent);
  EXPECT_EQ(watcher.AskNow("zebra", 1s)->errors, std::vector<std::string>{"not-answering"});
  script.Set(Outcome::kAnswered);
  auto back = watcher.Status("zebra", 1s);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->errors.empty()) << "a silent record is not served as fresh";
  EXPECT_EQ(script.queries, 3);
  EXPECT_TRUE(watcher.Status("zebra", 1s));
  EXPECT_EQ(script.queries, 3) << "an answer is fresh again";
}

TEST(Watcher, AWatchedPrinterIsAskedAtItsPaceUntilTheWatchEnds) {
  ScriptedPrinter script;
  auto options = script.Options();
  options.every = 100ms;
  Watcher watcher(options);
  watcher.Track("zebra", {"10.0.0.5", 9100});
  watcher.WatchUntil("zebra", Clock::now() + 550ms);
  std::this_thread::sleep_for(800ms);
  int asked = script.queries;
  EXPECT_GE(asked, 4);
  EXPECT_LE(asked, 7);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(script.queries, asked) << "no asking once nobody watches";
}

TEST(Watcher, ASlowPrinterDoesNotHoldUpAnotherOrTheCaller) {
  ScriptedPrinter slow, quick;
  slow.takes = 1500ms;
  Watcher::Options options;
  options.queryForTest = [&](const Address& a, const QueryLimits& l) {
    return a.host == "slow" ? slow.Options().queryForTest(a, l) : quick.Options().queryForTest(a, l);
  };
  Watcher watcher(options);
  watcher.Track("slow", {"slow", 9100});
  watcher.Track("quick", {"quick", 9100});
  auto start = Clock::now();
  EXPECT_FALSE(watcher.Status("slow", 200ms)) << "gives up waiting, and has nothing yet";
  EXPECT_TRUE(watcher.Status("quick", 1s));
  EXPECT_LT(Clock::now() - start, 700ms);
}

}  // namespace
}  // namespace tw::device
