// Queue messages from real beanstalkd tubes and SQS emulator queues, printed through the private
// cupsd to its capture listener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "queue/beanstalk.h"
#include "queue/sqs.h"
#include "service_clients.h"
#include "startup/print_queues.h"
#include "startup/queue_message.h"
#include "support/capture.h"
#include "util/base64.h"
#include "util/log.h"

namespace tw::startup {
namespace {

using namespace std::chrono_literals;
using test::Env;
using ::testing::Contains;
using ::testing::HasSubstr;

bool LoggedWithin(const log::Capture& capture, const std::string& part, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : capture.Messages()) {
      if (line.find(part) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string Unique(const std::string& tag) {
  return tag + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000000);
}

class QueuesToPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (beanstalkd.empty() || sqs.empty()) GTEST_SKIP() << "no beanstalkd or SQS emulator (scripts/test-services.sh)";
    if (Env("CUPS_SERVER").empty() || cupsQueue.empty()) GTEST_SKIP() << "no private cupsd (scripts/test-services.sh)";
    setenv("AWS_ENDPOINT_URL_SQS", sqs.c_str(), 1);
    config.SetPrinter(cupsQueue);
    setPrinterConn(newQueuePrinter(config.Printer()));
  }

  std::string beanstalkd = Env("TW_BEANSTALKD_ADDR");
  std::string sqs = Env("TW_SQS_ENDPOINT");
  std::string cupsQueue = Env("TW_CUPS_QUEUE");
  std::string secondQueue = Env("TW_CUPS_SECOND_QUEUE");
  std::string captureDir = Env("TW_CUPS_CAPTURE_DIR");
  // The processors poll until the process ends, so what they read must never be destroyed.
  configuration::Config& config = *new configuration::Config;
};

TEST_F(QueuesToPrinter, TwoQueuesOfEachKindPrintSideBySide) {
  const std::string tube1 = Unique("t1-"), tube2 = Unique("t2-");
  const std::string url1 = test::CreateSqsQueue(sqs, Unique("q1-")), url2 = test::CreateSqsQueue(sqs, Unique("q2-"));
  ASSERT_FALSE(url1.empty());
  ASSERT_FALSE(url2.empty());
  config.Queues = std::vector<configuration::StringMap>{
      {{"type", "beanstalkd"}, {"endpoint", beanstalkd}, {"tube", tube1}},
      {{"type", "beanstalkd"}, {"endpoint", beanstalkd}, {"tube", tube2}},
      {{"type", "sqs"}, {"region", "us-east-1"}, {"url", url1}, {"key", "test"}, {"secret", "test"}},
      {{"type", "sqs"}, {"region", "us-east-1"}, {"url", url2}, {"key", "test"}, {"secret", "test"}},
      // Neither starts a processor.
      {{"type", "SQS"}, {"region", "us-east-1"}, {"url", url1}},
      {{"type", "beanstalk"}, {"endpoint", beanstalkd}, {"tube", tube1}},
  };
  const std::string named = test::UniqueLabel("json-named"), bare1 = test::UniqueLabel("bare-tube"),
                    bare2 = test::UniqueLabel("bare-sqs"), jsonSqs = test::UniqueLabel("json-sqs");
  log::Capture capture;
  startPrintQueues(config);

  // A JSON message naming a printer prints there; the bare one after it goes to the configured one.
  ASSERT_TRUE(test::PutBeanstalkJob(
      beanstalkd, tube1, R"({"label":")" + util::EncodeBase64(named) + R"(","printer":")" + secondQueue + R"("})"));
  ASSERT_TRUE(test::PutBeanstalkJob(beanstalkd, tube1, "neither JSON nor base64"));
  ASSERT_TRUE(test::PutBeanstalkJob(beanstalkd, tube2, util::EncodeBase64(bare1)));
  ASSERT_TRUE(test::SendSqsMessage(sqs, url1, util::EncodeBase64(bare2)));
  ASSERT_TRUE(test::SendSqsMessage(sqs, url2, R"({"label":")" + util::EncodeBase64(jsonSqs) + R"("})"));

  for (const auto& label : {named, bare1, bare2, jsonSqs}) {
    EXPECT_TRUE(test::ArrivedAtCapture(captureDir, label)) << label;
  }
  EXPECT_TRUE(LoggedWithin(
      capture, "Got message from queue but was not JSON or base64: illegal base64 data at input byte 7", 20s));
  // Received messages were deleted from their queues.
  EXPECT_EQ(test::CountSqsMessages(sqs, url1), 0);
  EXPECT_EQ(test::CountSqsMessages(sqs, url2), 0);
  int sqsPolls = 0;
  for (const auto& line : capture.Messages()) sqsPolls += line.starts_with("Getting label from queue at: ") ? 1 : 0;
  EXPECT_GE(sqsPolls, 2);
}

TEST_F(QueuesToPrinter, AMessageNamingAnUnknownPrinterDoesNotStickToTheNextOne) {
  const std::string tube = Unique("t3-");
  config.Queues =
      std::vector<configuration::StringMap>{{{"type", "beanstalkd"}, {"endpoint", beanstalkd}, {"tube", tube}}};
  const std::string lost = test::UniqueLabel("lost"), next = test::UniqueLabel("next");
  log::Capture capture;
  startPrintQueues(config);
  ASSERT_TRUE(test::PutBeanstalkJob(beanstalkd, tube,
                                    R"({"label":")" + util::EncodeBase64(lost) + R"(","printer":"no-such-printer"})"));
  ASSERT_TRUE(test::PutBeanstalkJob(beanstalkd, tube, util::EncodeBase64(next)));
  EXPECT_TRUE(test::ArrivedAtCapture(captureDir, next));
  EXPECT_TRUE(LoggedWithin(capture, "Open printer, \"no-such-printer\" failed", 5s));
}

// A label for a printer that does not exist yet waits in its queue, is tried again every 10 s, and
// prints once the printer is added: exactly once, from beanstalkd and from SQS alike.
TEST_F(QueuesToPrinter, ALabelForAPrinterAddedLaterPrintsOnceItExistsAndOnlyOnce) {
  const std::string printer = "tw_later_" + std::to_string(::getpid());
  const std::string device = test::QueueDevice(cupsQueue);
  ASSERT_FALSE(device.empty()) << "lpstat -v " << cupsQueue;
  const std::string tube = Unique("later-"), url = test::CreateSqsQueue(sqs, Unique("later-"));
  ASSERT_FALSE(url.empty());
  config.Queues = std::vector<configuration::StringMap>{
      {{"type", "beanstalkd"}, {"endpoint", beanstalkd}, {"tube", tube}},
      {{"type", "sqs"}, {"region", "us-east-1"}, {"url", url}, {"key", "test"}, {"secret", "test"}},
  };
  const std::string viaTube = test::UniqueLabel("later-tube"), viaSqs = test::UniqueLabel("later-sqs");
  auto message = [&](const std::string& label) {
    return R"({"label":")" + util::EncodeBase64(label) + R"(","printer":")" + printer + R"("})";
  };
  log::Capture capture;
  startPrintQueues(config);
  ASSERT_TRUE(test::PutBeanstalkJob(beanstalkd, tube, message(viaTube)));
  ASSERT_TRUE(test::SendSqsMessage(sqs, url, message(viaSqs)));

  // Both failed once and went back to their queues.
  EXPECT_TRUE(LoggedWithin(capture, "failed to print (attempt 1 of 50); returned to the queue, next try in 10 s", 30s));
  EXPECT_TRUE(LoggedWithin(capture, "Message failed to print; returned to the queue, next try in 10 s", 30s));
  std::this_thread::sleep_for(10s);
  ASSERT_TRUE(test::CupsAdmin({"lpadmin", "-p", printer, "-E", "-v", device}));
  EXPECT_TRUE(test::ArrivedAtCapture(captureDir, viaTube, 60s));
  EXPECT_TRUE(test::ArrivedAtCapture(captureDir, viaSqs, 60s));
  // Longer than a retry delay: a message that was not deleted would have printed again by now.
  std::this_thread::sleep_for(15s);
  EXPECT_EQ(test::CountAtCapture(captureDir, viaTube), 1);
  EXPECT_EQ(test::CountAtCapture(captureDir, viaSqs), 1);
  EXPECT_EQ(test::CountSqsMessages(sqs, url), 0);
  test::CupsAdmin({"lpadmin", "-x", printer});
}

// How often each wanted label was captured, reading only capture files not read before.
class CaptureCounts {
 public:
  CaptureCounts(std::string dir, const std::vector<std::string>& wanted) : dir_(std::move(dir)) {
    for (const auto& w : wanted) counts_[w] = 0;
  }
  void Update() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (!name.starts_with("conn-") || !read_.insert(name).second) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto it = counts_.find(bytes); it != counts_.end()) ++it->second;
    }
  }
  int Arrived() const {
    int n = 0;
    for (const auto& [label, count] : counts_) n += count > 0 ? 1 : 0;
    return n;
  }
  int Twice() const {
    int n = 0;
    for (const auto& [label, count] : counts_) n += count > 1 ? 1 : 0;
    return n;
  }

 private:
  std::string dir_;
  std::map<std::string, int> counts_;
  std::set<std::string> read_;
};

// A backlog drains at the printer's pace: a processor goes straight on to the next message after
// one printed, and an SQS receive brings several.
TEST_F(QueuesToPrinter, ABacklogOfAHundredMessagesOnEachKindPrintsOnceWithinFortySeconds) {
  constexpr int kEach = 100;
  const std::string tube = Unique("backlog-"), url = test::CreateSqsQueue(sqs, Unique("backlog-"));
  ASSERT_FALSE(url.empty());
  std::vector<std::string> labels;
  for (int i = 0; i < kEach; ++i) {
    labels.push_back(test::UniqueLabel("backlog-tube"));
    ASSERT_TRUE(test::PutBeanstalkJob(beanstalkd, tube, util::EncodeBase64(labels.back())));
    labels.push_back(test::UniqueLabel("backlog-sqs"));
    ASSERT_TRUE(test::SendSqsMessage(sqs, url, R"({"label":")" + util::EncodeBase64(labels.back()) + R"("})"));
  }
  CaptureCounts counts(captureDir, labels);
  counts.Update();
  config.Queues = std::vector<configuration::StringMap>{
      {{"type", "beanstalkd"}, {"endpoint", beanstalkd}, {"tube", tube}},
      {{"type", "sqs"}, {"region", "us-east-1"}, {"url", url}, {"key", "test"}, {"secret", "test"}},
  };
  startPrintQueues(config);
  auto deadline = std::chrono::steady_clock::now() + 40s;
  while (std::chrono::steady_clock::now() < deadline && counts.Arrived() < 2 * kEach) {
    std::this_thread::sleep_for(200ms);
    counts.Update();
  }
  EXPECT_EQ(counts.Arrived(), 2 * kEach);
  // Longer than the retry delay: a message that was not deleted would have printed again.
  std::this_thread::sleep_for(12s);
  counts.Update();
  EXPECT_EQ(counts.Twice(), 0);
  EXPECT_EQ(test::CountSqsMessages(sqs, url), 0);
}

// Stopping does not wait out a long poll: neither the 20 s SQS receive nor the 5 s beanstalkd
// reserve, nor the pause after an empty poll.
TEST(QueueStop, CutsAWaitUnderWayShort) {
  std::string beanstalkd = Env("TW_BEANSTALKD_ADDR"), sqs = Env("TW_SQS_ENDPOINT");
  if (beanstalkd.empty() || sqs.empty()) GTEST_SKIP() << "no beanstalkd or SQS emulator (scripts/test-services.sh)";
  setenv("AWS_ENDPOINT_URL_SQS", sqs.c_str(), 1);
  std::string url = test::CreateSqsQueue(sqs, Unique("stop-"));
  ASSERT_FALSE(url.empty());
  struct Case {
    std::string name;
    std::function<std::unique_ptr<queue::Jobs>()> make;
  };
  const Case cases[] = {
      {"sqs", [&] { return std::make_unique<queue::SQSJobs>("us-east-1", url, "test", "test"); }},
      {"beanstalkd", [&] { return std::make_unique<queue::BeanstalkJobs>(beanstalkd, Unique("stop-")); }},
  };
  for (const auto& c : cases) {
    queue::Processor processor(c.make(), 30s);
    processor.Start([](const std::string&) { return queue::Outcome::Done; });
    std::this_thread::sleep_for(1500ms);  // well into the first wait
    auto asked = std::chrono::steady_clock::now();
    processor.Stop();
    processor.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2500ms) << c.name;
  }
}

TEST(BeanstalkdRestart, PollsLogFailuresThenResume) {
  if (std::system("command -v beanstalkd >/dev/null 2>&1") != 0) {
    if (Env("CI") == "true") FAIL() << "beanstalkd missing";
    GTEST_SKIP() << "beanstalkd not installed";
  }
  test::OwnBeanstalkd server;
  ASSERT_TRUE(server.Start());
  std::mutex mu;
  std::vector<std::string> received;
  queue::Processor processor(std::make_unique<queue::BeanstalkJobs>(server.endpoint(), "restart"), 1s);
  log::Capture capture;
  processor.Start([&](const std::string& m) {
    std::lock_guard lock(mu);
    received.push_back(m);
    return queue::Outcome::Done;
  });
  auto receivedCount = [&] {
    std::lock_guard lock(mu);
    return received.size();
  };
  auto waitFor = [&](size_t n) {
    for (int i = 0; i < 300 && receivedCount() < n; ++i) std::this_thread::sleep_for(100ms);
    return receivedCount() >= n;
  };

  ASSERT_TRUE(test::PutBeanstalkJob(server.endpoint(), "restart", "before"));
  EXPECT_TRUE(waitFor(1));
  server.Stop();
  // Each poll while the server is down logs its failure and the loop goes on.
  EXPECT_TRUE(LoggedWithin(capture, server.endpoint(), 20s));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(test::PutBeanstalkJob(server.endpoint(), "restart", "after"));
  EXPECT_TRUE(waitFor(2));
  processor.Stop();
  processor.Wait();
  EXPECT_THAT(received, ::testing::ElementsAre("before", "after"));
}

TEST(SqsEmulator, DeliversQueuedMessagesOnePerPoll) {
  std::string sqs = Env("TW_SQS_ENDPOINT");
  if (sqs.empty()) GTEST_SKIP() << "no SQS emulator (scripts/test-services.sh)";
  setenv("AWS_ENDPOINT_URL_SQS", sqs.c_str(), 1);
  std::string url = test::CreateSqsQueue(sqs, Unique("two-"));
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(test::SendSqsMessage(sqs, url, "one"));
  ASSERT_TRUE(test::SendSqsMessage(sqs, url, "two"));
  queue::SQSJobs jobs("us-east-1", url, "test", "test");
  std::vector<std::string> got = {jobs.Get(), jobs.Get()};
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ::testing::ElementsAre("one", "two"));
  EXPECT_EQ(test::CountSqsMessages(sqs, url), 0);

  // A queue URL the service never issued is refused, and the poll says so.
  log::Capture capture;
  queue::SQSJobs wrong("us-east-1", url + "-missing", "test", "test");
  EXPECT_EQ(wrong.Get(), "");
  ASSERT_EQ(capture.Messages().size(), 2u);
  EXPECT_THAT(capture.Messages()[1], ::testing::StartsWith("Error receiving message from print queue :: "));
}

}  // namespace
}  // namespace tw::startup
