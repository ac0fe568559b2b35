// The heartbeat against a local heartbeat server, its returned labels printed through the
// private cupsd.
#include "heartbeat/heartbeat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "detecthost/detecthost.h"
#include "service_clients.h"
#include "support/recording_http_server.h"
#include "util/base64.h"
#include "util/log.h"

namespace tw::heartbeat {
namespace {

using test::Env;
using tw::test::CannedReply;
using tw::test::RecordedRequest;

TEST(HeartbeatServer, ReceivesTheReportAndItsLabelsPrint) {
  std::string cupsQueue = Env("TW_CUPS_QUEUE"), captureDir = Env("TW_CUPS_CAPTURE_DIR");
  if (Env("CUPS_SERVER").empty() || cupsQueue.empty()) GTEST_SKIP() << "no private cupsd (scripts/test-services.sh)";
  const std::string label = test::UniqueLabel("heartbeat");
  test::RecordingHttpServer server([&](const RecordedRequest&) {
    return CannedReply{
        200, "application/json", R"({"labels":["not base64!",")" + util::EncodeBase64(label) + R"("],"next":60})", {}};
  });
  // The beats go on until the process ends, so the record they read is never destroyed.
  configuration::Config& config = *new configuration::Config;
  config.SetPrinter(cupsQueue);
  config.SetPort("8080");
  config.SetOnline("1");
  config.Host = "localhost";
  config.Version = "0.2.90";
  config.HeartBeatURL = server.url("/beat");
  config.HeartBeatParams = configuration::StringMap{{"station", "packing-3"}, {"site", "north"}};

  log::Capture capture;
  std::thread([&config] { Start(1, config); }).detach();  // beats until the process ends
  ASSERT_TRUE(server.WaitForRequests(2, std::chrono::seconds(30)));

  const auto request = server.Requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.Header("User-Agent"), "Tarnwell-PrintServer/1.1");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  // Other tests add and remove their own queues on the shared cupsd meanwhile, so the printer
  // list is checked for ours and the rest of the body byte for byte.
  std::smatch list;
  ASSERT_TRUE(std::regex_search(request.body, list, std::regex(R"("available_printers":(\[[^\]]*\]))")))
      << request.body;
  const std::string printers = list[1].str();
  const std::string body = std::string(list.prefix()) + R"("available_printers":[...])" + std::string(list.suffix());
  std::string ips = "null";
  if (auto addrs = detecthost::LocalIP4Addrs()) {
    ips.clear();
    for (const auto& a : *addrs) ips += (ips.empty() ? "" : ",") + ("\"" + a + "\"");
    ips = "[" + ips + "]";
  }
  EXPECT_EQ(body, R"({"printer":{"printer":")" + cupsQueue + R"(","available_printers":[...])" +
                      R"(,"port":"8080","online":"1","ip":"localhost","ips":)" + ips +
                      R"(,"version":"0.2.90","params":{"site":"north","station":"packing-3"}}})");
  EXPECT_THAT(printers, ::testing::HasSubstr("\"" + cupsQueue + "\""));

  EXPECT_TRUE(test::ArrivedAtCapture(captureDir, label));
  EXPECT_THAT(capture.Messages(), ::testing::Contains("Found labels in heartbeat, but unable to base64 decode:  "
                                                      "illegal base64 data at input byte 3"));
}

}  // namespace
}  // namespace tw::heartbeat
