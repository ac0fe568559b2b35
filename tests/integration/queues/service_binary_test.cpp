// The real service started from its folder with queues and a heartbeat configured.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service_clients.h"
#include "support/http_client.h"
#include "support/recording_http_server.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/json_write.h"

namespace tw::test {
namespace {

using ::testing::HasSubstr;

TEST(ServiceWithQueuesAndHeartbeat, PrintsFromBothAndSendsALastBeatOnShutdown) {
  std::string beanstalkd = Env("TW_BEANSTALKD_ADDR"), cupsQueue = Env("TW_CUPS_QUEUE"),
              captureDir = Env("TW_CUPS_CAPTURE_DIR");
  if (beanstalkd.empty() || Env("CUPS_SERVER").empty() || cupsQueue.empty()) {
    GTEST_SKIP() << "no beanstalkd or private cupsd (scripts/test-services.sh)";
  }
  const std::string fromBeat = UniqueLabel("binary-beat"), fromTube = UniqueLabel("binary-tube");
  RecordingHttpServer heartbeatServer([&](const RecordedRequest& r) {
    bool first = r.body.find(R"("online":"1")") != std::string::npos;
    return CannedReply{200, "application/json",
                       first ? R"({"labels":[")" + util::EncodeBase64(fromBeat) + R"("]})" : "{}", {}};
  });
  const std::string tube = "binary-" + std::to_string(::getpid());
  const int port = FreePort();

  TempDir dir("tw-queues-binary");
  std::string config = "{\"host\":\"localhost\",\"port\":\"" + std::to_string(port) + "\",\"printer\":" +
                       util::json::Quoted(cupsQueue) + ",\"open_browser\":false,\"heart_beat_url\":" +
                       util::json::Quoted(heartbeatServer.url("/beat")) +
                       ",\"heart_beat_interval\":3600,\"queues\":[{\"type\":\"beanstalkd\",\"endpoint\":" +
                       util::json::Quoted(beanstalkd) + ",\"tube\":\"" + tube + "\"}]}";
  WriteFile(dir / "config.json", config);
  ServiceProcess service(dir.path());
  ASSERT_TRUE(service.WaitForBanner()) << service.Output();

  ASSERT_TRUE(heartbeatServer.WaitForRequests(1, std::chrono::seconds(20))) << service.Log();
  EXPECT_TRUE(ArrivedAtCapture(captureDir, fromBeat)) << service.Log();
  ASSERT_TRUE(PutBeanstalkJob(beanstalkd, tube, util::EncodeBase64(fromTube)));
  EXPECT_TRUE(ArrivedAtCapture(captureDir, fromTube)) << service.Log();

  HttpResponse goodbye = Get("http://127.0.0.1:" + std::to_string(port) + "/shutdown");
  EXPECT_EQ(goodbye.body, "Goodbye. :)");
  EXPECT_EQ(service.WaitForExit(), 0);

  auto beats = heartbeatServer.Requests();
  ASSERT_EQ(beats.size(), 2u) << service.Log();
  EXPECT_THAT(beats[0].body, HasSubstr(R"("online":"1")"));
  EXPECT_THAT(beats[1].body, HasSubstr(R"("online":"0")"));
  EXPECT_THAT(beats[1].body, HasSubstr(R"("port":")" + std::to_string(port) + "\""));
  std::string log = service.Log();
  EXPECT_THAT(log, HasSubstr("Starting heart beat routine since it is specified in config"));
  EXPECT_THAT(log, HasSubstr("Sending shutdown heart beat"));
}

}  // namespace
}  // namespace tw::test
