#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "detecthost/detecthost.h"
#include "heartbeat/heartbeat.h"
#include "support/recording_http_server.h"
#include "util/log.h"

namespace tw::heartbeat {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using tw::test::CannedReply;
using tw::test::RecordedRequest;
using tw::test::RecordingHttpServer;

class HeartbeatSend : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = getPrinters;
    getPrinters = [] { return std::vector<std::string>{"Zebra", "Office"}; };
    config_.SetPrinter("Zebra");
    config_.SetPort("8123");
    config_.SetOnline("1");
    config_.Host = "localhost";
    config_.Version = "0.2.90";
  }
  void TearDown() override { getPrinters = saved_; }

  configuration::Config config_;
  std::function<std::optional<std::vector<std::string>>()> saved_;
};

TEST_F(HeartbeatSend, PostsTheReportAndReturnsTheAnswerWhateverItsStatus) {
  for (int status : {200, 500}) {
    RecordingHttpServer server([&](const RecordedRequest&) { return CannedReply{status, "text/html", "<b>answer</b>", {}}; });
    config_.HeartBeatURL = server.url("/beat?station=7");
    log::Capture capture;
    EXPECT_EQ(Send(config_), "<b>answer</b>") << status;
    EXPECT_THAT(capture.Messages(),
                ElementsAre("start of heart beat", "heartbeat result body: <b>answer</b>", "end of heart beat"));

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/beat?station=7");
    EXPECT_EQ(r.Header("User-Agent"), "Tarnwell-PrintServer/1.1");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.body, buildHeartbeatBody(config_, getPrinters(), detecthost::LocalIP4Addrs()));
    EXPECT_THAT(r.body, StartsWith(R"({"printer":{"printer":"Zebra","available_printers":["Zebra","Office"],)"
                                   R"("port":"8123","online":"1","ip":"localhost","ips":)"));
  }
}

TEST_F(HeartbeatSend, ReadsTheSettingsAtEachBeat) {
  RecordingHttpServer server;
  config_.HeartBeatURL = server.url("/beat");
  Send(config_);
  config_.SetPrinter("Other");
  config_.SetOnline("0");
  Send(config_);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].body, ::testing::HasSubstr(R"("printer":"Zebra",)"));
  EXPECT_THAT(requests[1].body, ::testing::HasSubstr(R"("printer":"Other",)"));
  EXPECT_THAT(requests[1].body, ::testing::HasSubstr(R"("online":"0")"));
}

TEST_F(HeartbeatSend, FollowsRedirects) {
  RecordingHttpServer target([](const RecordedRequest&) { return CannedReply{200, "application/json", "moved here", {}}; });
  for (int status : {301, 302, 307, 308}) {
    RecordingHttpServer first([&](const RecordedRequest&) {
      return CannedReply{status, "", "", {{"Location", target.url("/new")}}};
    });
    config_.HeartBeatURL = first.url("/old");
    EXPECT_EQ(Send(config_), "moved here") << status;
  }
  // 307 and 308 keep the method and the report.
  auto requests = target.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_THAT(requests[3].body, StartsWith(R"({"printer":)"));
}

TEST_F(HeartbeatSend, ReportsTransportFailuresAsAnEmptyAnswer) {
  struct Case {
    std::string url;
    std::string logged;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/beat", R"(Error sending heart beat json: Post "http://127.0.0.1:1/beat": )"},
      {"localhost/beat", R"(Error sending heart beat json: Post "localhost/beat": unsupported protocol scheme "")"},
  };
  for (const auto& c : cases) {
    config_.HeartBeatURL = c.url;
    log::Capture capture;
    EXPECT_EQ(Send(config_), "") << c.url;
    auto lines = capture.Messages();
    ASSERT_EQ(lines.size(), 2u) << c.url;
    EXPECT_THAT(lines[1], StartsWith(c.logged));
  }
}

using HeartbeatSendDeathTest = HeartbeatSend;

TEST_F(HeartbeatSendDeathTest, EndsTheProcessForAnAddressThatCannotBeParsed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  config_.HeartBeatURL = "127.0.0.1:8080/beat";
  EXPECT_EXIT(Send(config_), ::testing::ExitedWithCode(1), "");
}

TEST(HeartbeatStart, SkipsWithAZeroInterval) {
  configuration::Config config;
  log::Capture capture;
  Start(0, config);
  EXPECT_THAT(capture.Messages(), ElementsAre("Interval was set to 0, skipping heart beat"));
}

}  // namespace
}  // namespace tw::heartbeat
