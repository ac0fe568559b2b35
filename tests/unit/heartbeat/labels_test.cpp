#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ghostscript/ghostscript.h"
#include "heartbeat/heartbeat.h"
#include "printer/testing/recording_spooler.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/log.h"

namespace tw::heartbeat {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

const std::string kZpl = "^XA^FO20,20^FDBeat^FS^XZ";
const std::string kZplB64 = util::EncodeBase64(kZpl);

class HeartbeatLabels : public ::testing::Test {
 protected:
  void SetUp() override { config_.SetPrinter("Zebra"); }
  std::vector<std::string> printed() {
    std::vector<std::string> out;
    for (const auto& d : spooler_->Documents()) out.push_back(d.printer + " <- " + d.data);
    return out;
  }

  std::shared_ptr<printer::RecordingSpooler> spooler_ =
      std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"Zebra", "Other"});
  printer::ScopedSpooler use_{spooler_};
  configuration::Config config_;
};

TEST_F(HeartbeatLabels, PrintsWhatCanBeReadAndLogsTheRest) {
  const std::string unmarshal = "Unable to unmarshal heartbeat body from remote:  ";
  const std::string undecodable = "Found labels in heartbeat, but unable to base64 decode:  ";
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> printed;
    std::vector<std::string> logged;  // prefixes, in order
  };
  const Case cases[] = {
      {"empty body", "", {}, {}},
      {"no labels", R"({"labels":[]})", {}, {}},
      {"labels null", R"({"labels":null,"other":1})", {}, {}},
      {"two labels", R"({"labels":[")" + kZplB64 + R"(","XlhBXlha"]})", {"Zebra <- " + kZpl, "Zebra <- ^XA^XZ"}, {}},
      {"key case folded", R"({"Labels":[")" + kZplB64 + R"("]})", {"Zebra <- " + kZpl}, {}},
      {"HTML error page", "<html><body>500</body></html>", {}, {unmarshal}},
      {"not an object", R"([")" + kZplB64 + R"("])", {}, {unmarshal}},
      {"labels not a list", R"({"labels":")" + kZplB64 + R"("})", {}, {unmarshal}},
      {"first label not base64", R"({"labels":["not base64!",")" + kZplB64 + R"("]})", {"Zebra <- " + kZpl},
       {undecodable + "illegal base64 data at input byte 3"}},
      // A label that is not a text counts as empty, which the print refuses; the others print.
      {"a number among the labels", R"({"labels":[7,")" + kZplB64 + R"("]})", {"Zebra <- " + kZpl},
       {unmarshal + "json: cannot unmarshal number", "Cannot send empty document to printer"}},
      {"label split over lines", "{\"labels\":[\"XlhB\\r\\nXlha\"]}", {"Zebra <- ^XA^XZ"}, {}},
  };
  for (const auto& c : cases) {
    spooler_ = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"Zebra"});
    printer::ScopedSpooler use(spooler_);
    log::Capture capture;
    processHeartbeatResp(c.body, config_);
    EXPECT_EQ(printed(), c.printed) << c.name;
    auto lines = capture.Messages();
    ASSERT_EQ(lines.size(), c.logged.size()) << c.name << ": " << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], ::testing::StartsWith(c.logged[i])) << c.name;
  }
}

TEST_F(HeartbeatLabels, GoToTheConfiguredPrinterOfTheMoment) {
  processHeartbeatResp(R"({"labels":[")" + kZplB64 + R"("]})", config_);
  config_.SetPrinter("Other");
  processHeartbeatResp(R"({"labels":[")" + kZplB64 + R"("]})", config_);
  EXPECT_THAT(printed(), ElementsAre("Zebra <- " + kZpl, "Other <- " + kZpl));
}

TEST_F(HeartbeatLabels, SendsDocumentsThroughGhostscript) {
  test::TempDir dir;
  // A stand-in for Ghostscript that records its arguments.
  test::WriteFile(dir / "gs", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "args").string() + "\"\n");
  std::filesystem::permissions(dir / "gs", std::filesystem::perms::owner_all);
  std::string previous = ghostscript::SetProgramForTesting((dir / "gs").string());
  log::Capture capture;
  const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  processHeartbeatResp(R"({"labels":[")" + util::EncodeBase64(pdf) + R"("]})", config_);
  ghostscript::SetProgramForTesting(previous);

  EXPECT_THAT(capture.Messages(), Contains("Detected PDF, sending to printer without raw option"));
  // The document went to Ghostscript, never to the printer as it is.
  EXPECT_THAT(test::ReadFile(dir / "args"), ::testing::HasSubstr("twprint-"));
  for (const auto& d : spooler_->Documents()) EXPECT_THAT(d.data, ::testing::Not(::testing::HasSubstr("%PDF-")));
}

}  // namespace
}  // namespace tw::heartbeat
