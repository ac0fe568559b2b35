// The real binary while the peers it depends on stop, hang and return: it keeps answering HTTP,
// logs each failure in its usual words, and prints again once the peer is back.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "service_clients.h"
#include "service_watch.h"
#include "support/http_client.h"
#include "support/own_services.h"
#include "support/recording_http_server.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/json_write.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
constexpr auto npos = std::string::npos;

#define REQUIRE_PEER(available, name)                    \
  if (!(available)) {                                    \
    if (std::getenv("CI")) FAIL() << name << " missing"; \
    GTEST_SKIP() << name << " not installed";            \
  }

// A label posted to the service's print route; true when the service answered 200.
// The status of the answer, 0 when there was none.
long PostLabel(int port, const std::string& label) {
  std::string body = "label=" + util::EncodeBase64(label);
  for (std::size_t at = 0; (at = body.find_first_of("+/=", at + 6)) != npos;) {
    body.replace(at, 1, body[at] == '+' ? "%2B" : body[at] == '/' ? "%2F" : "%3D");
  }
  HttpRequest request("POST", "http://127.0.0.1:" + std::to_string(port) + "/", body);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto answer = Http(request);
  return answer ? answer->status : 0;
}

TEST(PeerFaults, QueueServersAndTheSchedulerStopAndReturn) {
  REQUIRE_PEER(OwnCups::Available(), "cupsd");
  REQUIRE_PEER(BeanstalkdAvailable(), "beanstalkd");
  REQUIRE_PEER(SqsEmulatorAvailable(), "the SQS emulator");
  OwnCups cups;
  ASSERT_TRUE(cups.Start());
  OwnDaemon beanstalkd = OwnBeanstalkdDaemon();
  ASSERT_TRUE(beanstalkd.Start());
  OwnDaemon sqs = OwnSqsEmulator();
  ASSERT_TRUE(sqs.Start());
  const std::string sqsEndpoint = "http://" + sqs.address();
  const std::string queueUrl = CreateSqsQueue(sqsEndpoint, "faults");
  ASSERT_FALSE(queueUrl.empty());

  TempDir dir("tw-faults-queues");
  const int port = FreePort();
  WriteFile(
      dir / "config.json",
      ServiceConfig(port, cups.queue(),
                    ",\"queues\":[{\"type\":\"beanstalkd\",\"endpoint\":" + util::json::Quoted(beanstalkd.address()) +
                        ",\"tube\":\"faults\"},{\"type\":\"sqs\",\"region\":\"us-east-1\",\"url\":" +
                        util::json::Quoted(queueUrl) + ",\"key\":\"test\",\"secret\":\"test\"}]"));
  ServiceProcess service(dir.path(), {{"CUPS_SERVER", cups.server()}, {"AWS_ENDPOINT_URL_SQS", sqsEndpoint}});
  ASSERT_TRUE(service.WaitForBanner()) << service.Output();

  auto throughTube = [&](const std::string& tag) {
    std::string label = UniqueLabel(tag);
    return PutBeanstalkJob(beanstalkd.address(), "faults", util::EncodeBase64(label)) &&
           ArrivedAtCapture(cups.captureDir(), label, 30s);
  };
  auto throughSqs = [&](const std::string& tag) {
    std::string label = UniqueLabel(tag);
    return SendSqsMessage(sqsEndpoint, queueUrl, util::EncodeBase64(label)) &&
           ArrivedAtCapture(cups.captureDir(), label, 40s);
  };
  EXPECT_TRUE(throughTube("tube-first")) << service.Log();
  EXPECT_TRUE(throughSqs("sqs-first")) << service.Log();

  // beanstalkd away: every poll fails with the connection's error, then the next job prints.
  std::size_t mark = service.Log().size();
  beanstalkd.Stop();
  EXPECT_NE(WaitForLogLine(service, "dial tcp " + beanstalkd.address() + ": ", 20s, mark), npos);
  EXPECT_TRUE(AnswersInfo(port));
  ASSERT_TRUE(beanstalkd.Start());
  EXPECT_TRUE(throughTube("tube-after-restart")) << service.Log().substr(mark);

  // The SQS emulator away (its queues go with it and are made again).
  mark = service.Log().size();
  sqs.Stop();
  EXPECT_NE(WaitForLogLine(service, "Error receiving message from print queue :: ", 30s, mark), npos);
  EXPECT_TRUE(AnswersInfo(port));
  ASSERT_TRUE(sqs.Start());
  ASSERT_EQ(CreateSqsQueue(sqsEndpoint, "faults"), queueUrl);
  EXPECT_TRUE(throughSqs("sqs-after-restart")) << service.Log().substr(mark);

  // cupsd stopped while labels are being posted: each print that can't reach it is logged and
  // answered as failed (502), the others as printed.
  mark = service.Log().size();
  std::atomic<bool> posting{true};
  std::atomic<int> posted{0}, failed{0}, refused{0};
  std::thread poster([&] {
    while (posting) {
      long status = PostLabel(port, UniqueLabel("during-outage"));
      (status == 200 ? posted : status == 502 ? failed : refused)++;
      std::this_thread::sleep_for(50ms);
    }
  });
  std::this_thread::sleep_for(1s);
  cups.StopScheduler();
  EXPECT_NE(WaitForLogLine(service, "Open printer, \"" + cups.queue() + "\" failed: ", 20s, mark), npos);
  EXPECT_TRUE(AnswersInfo(port));
  ASSERT_TRUE(cups.Start());
  posting = false;
  poster.join();
  EXPECT_EQ(refused, 0);
  EXPECT_GT(posted, 0);
  EXPECT_GT(failed, 0) << "a label that could not reach cupsd was answered as printed";
  std::string after = UniqueLabel("post-after-cupsd-restart");
  EXPECT_EQ(PostLabel(port, after), 200);
  EXPECT_TRUE(ArrivedAtCapture(cups.captureDir(), after, 30s)) << service.Log().substr(mark);
  EXPECT_TRUE(throughTube("tube-after-cupsd-restart"));
  EXPECT_TRUE(service.Running());
}

// A heartbeat server of the test's own on a fixed port: it can go away, come back, or hold a
// beat without answering. Every answer carries the label handed to it last (an answer to a beat
// the service gave up on is lost, so one answer is not enough).
class HeartbeatPeer {
 public:
  HeartbeatPeer() : port_(FreePort()) {}
  ~HeartbeatPeer() { Release(); }

  void Start() {
    server_.emplace([this](const RecordedRequest&) { return Answer(); }, port_);
  }
  void Stop() { server_.reset(); }
  void Hang() { hanging_ = true; }
  void Release() {
    std::lock_guard lock(mu_);
    hanging_ = false;
    released_.notify_all();
  }
  void Hand(const std::string& label) {
    std::lock_guard lock(mu_);
    label_ = label;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/beat"; }

 private:
  CannedReply Answer() {
    std::unique_lock lock(mu_);
    // Longer than the service's limit for one exchange, unless released sooner.
    if (hanging_) released_.wait_for(lock, 45s, [&] { return !hanging_.load(); });
    std::string labels;
    if (!label_.empty()) labels = util::json::Quoted(util::EncodeBase64(label_));
    return CannedReply{200, "application/json", "{\"labels\":[" + labels + "]}", {}};
  }

  int port_;
  std::mutex mu_;
  std::condition_variable released_;
  std::atomic<bool> hanging_{false};
  std::string label_;
  std::optional<RecordingHttpServer> server_;
};

TEST(PeerFaults, HeartbeatServerStopsHangsAndReturns) {
  REQUIRE_PEER(OwnCups::Available(), "cupsd");
  OwnCups cups;
  ASSERT_TRUE(cups.Start());
  HeartbeatPeer peer;
  peer.Start();

  TempDir dir("tw-faults-heartbeat");
  const int port = FreePort();
  WriteFile(dir / "config.json",
            ServiceConfig(port, cups.queue(),
                          ",\"heart_beat_url\":" + util::json::Quoted(peer.url()) + ",\"heart_beat_interval\":1"));
  ServiceProcess service(dir.path(), {{"CUPS_SERVER", cups.server()}});
  ASSERT_TRUE(service.WaitForBanner()) << service.Output();

  auto throughBeat = [&](const std::string& tag) {
    std::string label = UniqueLabel(tag);
    peer.Hand(label);
    bool arrived = ArrivedAtCapture(cups.captureDir(), label, 30s);
    peer.Hand("");
    return arrived;
  };
  EXPECT_TRUE(throughBeat("beat-first")) << service.Log();

  std::size_t mark = service.Log().size();
  peer.Stop();
  EXPECT_NE(WaitForLogLine(service, "Error sending heart beat json: ", 20s, mark), npos) << service.Log().substr(mark);
  EXPECT_TRUE(AnswersInfo(port));
  peer.Start();
  EXPECT_TRUE(throughBeat("beat-after-restart")) << service.Log().substr(mark);

  // A server that takes the beat and says nothing: the exchange is given up after its time
  // limit, as a transport failure, and the service answers meanwhile.
  mark = service.Log().size();
  peer.Hang();
  std::size_t gaveUp = WaitForLogLine(service, "Error sending heart beat json: ", 45s, mark);
  EXPECT_NE(gaveUp, npos);
  if (gaveUp != npos) {
    std::string log = service.Log();
    std::string line = log.substr(gaveUp, log.find('\n', gaveUp) - gaveUp);
    EXPECT_NE(line.find("timed out"), npos) << line;
  }
  EXPECT_TRUE(AnswersInfo(port));
  peer.Release();
  EXPECT_TRUE(throughBeat("beat-after-hang")) << service.Log().substr(mark);
  EXPECT_TRUE(service.Running());
}

}  // namespace
}  // namespace tw::test
