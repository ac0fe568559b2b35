// The CUPS back end against the private cupsd (scripts/test-services.sh): what it reads of a
// printer's and a job's state in the scheduler's own words, and cancelling a job. Skipped without
// the scheduler.
#ifndef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "printer/printer.h"
#include "printer/spooler_cups.h"
#include "support/capture.h"

namespace tw::printer {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A RAW queue of the test's own, removed at the end.
class OwnQueue {
 public:
  OwnQueue(std::string name, const std::string& device) : name_(std::move(name)) {
    ok_ = test::CupsAdmin({"lpadmin", "-p", name_, "-E", "-v", device});
  }
  ~OwnQueue() { test::CupsAdmin({"lpadmin", "-x", name_}); }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool ok_ = false;
};

class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("CUPS_SERVER").empty() || Env("TW_CUPS_QUEUE").empty())
      GTEST_SKIP() << "no private cupsd (scripts/test-services.sh)";
  }

  Result<JobId> PrintOne(const std::string& queue, const std::string& label) {
    auto p = Open(queue);
    if (!p) return std::unexpected(p.error());
    auto job = p->StartDocument("Tarnwell", "RAW");
    if (!job) return job;
    if (auto w = p->Write(label); !w) return std::unexpected(w.error());
    if (auto e = p->EndDocument(); !e) return std::unexpected(e.error());
    if (auto c = p->Close(); !c) return std::unexpected(c.error());
    return job;
  }

  const PrinterStatus* Find(const std::vector<PrinterStatus>& all, const std::string& name) {
    for (const auto& p : all)
      if (p.name == name) return &p;
    return nullptr;
  }

  std::shared_ptr<Spooler> spooler = MakeCupsSpooler({});
};

// The scheduler's own sentence for a queue refused or paused with a reason, and none for a queue
// that is well.
TEST_F(CupsSpoolerTest, PrintersCarryTheSchedulersStateMessage) {
  OwnQueue paused("tw_paused_" + std::to_string(::getpid()), test::QueueDevice(Env("TW_CUPS_QUEUE")));
  ASSERT_TRUE(paused.ok());
  ASSERT_TRUE(test::CupsAdmin({"cupsdisable", "-r", "paused for the test", paused.name()}));
  auto printers = spooler->ReadPrinters();
  ASSERT_TRUE(printers) << printers.error().what();
  const PrinterStatus* p = Find(*printers, paused.name());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->state, "stopped");
  EXPECT_EQ(p->message, "paused for the test");
  if (std::string rejecting = Env("TW_CUPS_REJECTING_QUEUE"); !rejecting.empty()) {
    const PrinterStatus* r = Find(*printers, rejecting);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->accepting);
    EXPECT_EQ(r->message, "refusing jobs for the tests");
  }
}

// A queue whose device does not answer: the scheduler says why on the printer and on the job, and
// the job can be withdrawn; once withdrawn, it can't be cancelled again, and nothing of it prints.
TEST_F(CupsSpoolerTest, AJobStuckOnADeadDeviceShowsWhyAndCanBeCancelled) {
  OwnQueue dead("tw_dead_" + std::to_string(::getpid()), "socket://127.0.0.1:9");
  ASSERT_TRUE(dead.ok());
  auto job = PrintOne(dead.name(), "^XA^FDnever^FS^XZ");
  ASSERT_TRUE(job) << job.error().what();

  JobStatus seen;
  std::string printerMessage;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (auto s = spooler->ReadJob(dead.name(), *job); s) seen = *s;
    if (auto all = spooler->ReadPrinters(); all) {
      if (const PrinterStatus* p = Find(*all, dead.name())) printerMessage = p->message;
    }
    if (!seen.message.empty() && !printerMessage.empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_THAT(seen.state, ::testing::AnyOf("pending", "processing")) << seen.message;
  EXPECT_FALSE(seen.message.empty()) << "job-printer-state-message";
  EXPECT_FALSE(printerMessage.empty()) << "printer-state-message";

  auto cancelled = spooler->CancelJob(dead.name(), *job);
  ASSERT_TRUE(cancelled) << cancelled.error().what();
  auto after = spooler->ReadJob(dead.name(), *job);
  ASSERT_TRUE(after);
  EXPECT_THAT(after->state, ::testing::AnyOf("canceled", "completed")) << "history kept or not";
  auto again = spooler->CancelJob(dead.name(), *job);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().what(), Not(HasSubstr("Success")));
}

// A job held on a paused queue is withdrawn before it prints: starting the queue prints nothing.
TEST_F(CupsSpoolerTest, ACancelledHeldJobNeverPrints) {
  std::string capture = Env("TW_CUPS_CAPTURE_DIR");
  OwnQueue held("tw_held_" + std::to_string(::getpid()), test::QueueDevice(Env("TW_CUPS_QUEUE")));
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(test::CupsAdmin({"cupsdisable", held.name()}));
  const std::string label = "^XA^FDcancelled " + std::to_string(::getpid()) + "^FS^XZ";
  auto job = PrintOne(held.name(), label);
  ASSERT_TRUE(job) << job.error().what();
  auto cancelled = CancelJob(held.name(), *job);
  ASSERT_TRUE(cancelled) << cancelled.error().what();
  ASSERT_TRUE(test::CupsAdmin({"cupsenable", held.name()}));
  EXPECT_FALSE(test::ArrivedAtCapture(capture, label, 3s));
}

// The private cupsd keeps no job history: a job it forgot still reads how it ended, from the
// scheduler's notifications (printed, or cancelled by someone at the scheduler); a job it never
// had reads gone.
TEST_F(CupsSpoolerTest, AJobTheSchedulerForgotReadsHowItEnded) {
  OwnQueue queue("tw_forgot_" + std::to_string(::getpid()), test::QueueDevice(Env("TW_CUPS_QUEUE")));
  ASSERT_TRUE(queue.ok());
  FollowJobEnds();  // as the service does before its first job
  // The state job `id` reads once it reads `want`, or the last one read after a while.
  auto readsAs = [&](JobId id, const std::string& want) {
    JobStatus seen;
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (auto s = ReadJob(queue.name(), id); s) seen = *s;
      if (seen.state == want) break;
      std::this_thread::sleep_for(100ms);
    }
    return seen.state;
  };
  auto printed = PrintOne(queue.name(), "^XA^FDprinted " + std::to_string(::getpid()) + "^FS^XZ");
  ASSERT_TRUE(printed) << printed.error().what();
  EXPECT_EQ(readsAs(*printed, "completed"), "completed");

  ASSERT_TRUE(test::CupsAdmin({"cupsdisable", queue.name()}));
  auto held = PrintOne(queue.name(), "^XA^FDheld " + std::to_string(::getpid()) + "^FS^XZ");
  ASSERT_TRUE(held) << held.error().what();
  ASSERT_TRUE(test::CupsAdmin({"cancel", "-a", queue.name()}));
  ASSERT_TRUE(test::CupsAdmin({"cupsenable", queue.name()}));
  EXPECT_EQ(readsAs(*held, "canceled"), "canceled") << "cancelled with cancel -a";
  EXPECT_EQ(readsAs(*printed, "completed"), "completed") << "still, after other jobs ended";
  EXPECT_EQ(readsAs(999'999'999, "gone"), "gone") << "a job the scheduler never had";
}

}  // namespace
}  // namespace tw::printer
#endif  // !_WIN32
