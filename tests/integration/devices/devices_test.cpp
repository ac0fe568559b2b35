// A new station's first run against a private cupsd: find the printers, add the network label
// printer as a RAW queue, print to it, and the refusals a person meets on the way.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/capture.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "unit/httpd/curl_request.h"
#include "util/base64.h"
#include "util/json_read.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* Env(const char* name) { return std::getenv(name); }

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A device of the "/devices" answer, by a part of its URI.
const util::json::Value* Device(const util::json::Value& list, std::string_view uriPart) {
  for (const auto& item : list.items) {
    for (const auto& [k, v] : item.members) {
      if (k == "uri" && v.text.find(uriPart) != std::string::npos) return &item;
    }
  }
  return nullptr;
}

std::string Field(const util::json::Value& object, std::string_view key) {
  for (const auto& [k, v] : object.members) {
    if (k == key) {
      if (v.kind == util::json::Value::Kind::Bool) return v.boolean ? "true" : "false";
      if (v.IsNull()) return "null";
      return v.text;
    }
  }
  return "<absent>";
}

// The service started in a folder of its own, configured for a printer that does not exist.
struct Station {
  explicit Station(std::map<std::string, std::string> env = {}) {
    test::WriteFile(dir / "config.json", R"({"host":"127.0.0.1","port":"0","printer":"tw_no_such_printer",)"
                                         R"("open_browser":false,"use_ssl":false})");
    service = std::make_unique<test::ServiceProcess>(dir.path(), std::move(env));
    if (auto banner = service->WaitForBanner())
      url = "http://127.0.0.1:" + std::to_string(test::ServiceProcess::PortOf(*banner));
  }
  test::TempDir dir{"tw-devices"};
  std::unique_ptr<test::ServiceProcess> service;
  std::string url;
};

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Env("CUPS_SERVER") || !Env("TW_CUPS_CAPTURE_DIR")) GTEST_SKIP() << "start the test services first";
  }
};

TEST_F(Devices, FirstRunFindsAddsMakesDefaultAndPrintsByteForByte) {
  const std::string added = "Zebra_Technologies_ZTC_ZT411_203dpi_ZPL";
  Shell("lpadmin -x " + added + " 2>/dev/null");
  Station station;
  ASSERT_FALSE(station.url.empty()) << station.service->Output();
  EXPECT_TRUE(station.service->WaitForOutput("The printer \"tw_no_such_printer\" does not exist: open http://"))
      << station.service->Output();
  EXPECT_NE(station.service->Log().find("The configured printer tw_no_such_printer does not exist"), std::string::npos);

  auto found = test::CurlRequest(station.url + "/devices");
  ASSERT_EQ(found.status, 200) << found.body;
  auto list = util::json::Parse(found.body);
  ASSERT_TRUE(list && list->kind == util::json::Value::Kind::Array) << found.body;
  ASSERT_EQ(list->items.size(), 3u) << found.body;
  struct Want {
    std::string uriPart, kind, label;
  };
  for (const Want& want : {Want{"usb://Zebra", "usb", "true"}, Want{"socket://127.0.0.1", "network", "true"},
                           Want{"twtest://office", "network", "false"}}) {
    const auto* device = Device(*list, want.uriPart);
    ASSERT_NE(device, nullptr) << want.uriPart << " in " << found.body;
    EXPECT_EQ(Field(*device, "kind"), want.kind) << want.uriPart;
    EXPECT_EQ(Field(*device, "label_printer"), want.label) << want.uriPart;
  }
  EXPECT_EQ(Field(list->items.back(), "make_model"), "HP LaserJet Pro M404") << "label printers come first";
  EXPECT_EQ(Field(*Device(*list, "usb://"), "queue"), "null");
  // The test services' own queues already send to the capture listener (and so may queues that
  // tests running beside this one add): one of them is named.
  const std::string networkUri = Field(*Device(*list, "socket://"), "uri");
  EXPECT_TRUE(Field(*Device(*list, "socket://"), "queue").starts_with("tw_")) << found.body;

  auto add = test::CurlPost(station.url + "/printers", "application/x-www-form-urlencoded",
                            "uri=" + networkUri);  // no name: made from the model
  ASSERT_EQ(add.status, 201) << add.body;
  EXPECT_EQ(add.body, R"({"name":")" + added + R"(","default":true,"language":"zpl"})");
  EXPECT_NE(test::ReadFile(station.dir / "config.json").find("\"printer\": \"" + added + "\""), std::string::npos)
      << test::ReadFile(station.dir / "config.json");

  // RAW, enabled, accepting, not shared, sending to the address asked for.
  const std::string attributes =
      Shell("lpstat -l -p " + added + "; lpstat -a " + added + "; lpstat -v " + added + "; lpoptions -p " + added);
  EXPECT_NE(attributes.find("printer " + added + " is idle.  enabled"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find(added + " accepting requests"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("Local Raw Printer"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("printer-is-shared=false"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("device for " + added + ": " + networkUri), std::string::npos) << attributes;

  // The next discovery shows the new queue, now the configured one, against its device.
  auto again = test::CurlRequest(station.url + "/devices?refresh=1");
  EXPECT_NE(again.body.find(R"("queue":")" + added + "\""), std::string::npos) << again.body;

  // A label printed now goes to the new queue, the default: byte for byte at the listener.
  const fs::path capture = Env("TW_CUPS_CAPTURE_DIR");
  const std::string label = std::string("^XA^FO20,20^FDfirst run \x01\xfe^FS^XZ\r\n", 33);
  auto printed =
      test::CurlPost(station.url + "/", "application/x-www-form-urlencoded", "label=" + util::EncodeBase64(label));
  ASSERT_EQ(printed.status, 200) << printed.body;
  // Other suites print to the same listener at the same time: wait for this label's own bytes.
  EXPECT_TRUE(test::ArrivedAtCapture(capture.string(), label));

  // The same name again is refused in words, and nothing changes.
  auto twice = test::CurlPost(station.url + "/printers", "application/json",
                              R"({"uri":"socket://127.0.0.1:9","name":")" + added + "\"}");
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.All("Tarnwell-Error"), std::vector<std::string>{"name-taken"});
  EXPECT_NE(twice.body.find("a printer named " + added + " exists already"), std::string::npos) << twice.body;
  EXPECT_NE(Shell("lpstat -v " + added).find(networkUri), std::string::npos);

  // An address the spooler has no back end for.
  auto bad = test::CurlPost(station.url + "/printers", "application/x-www-form-urlencoded",
                            "uri=nosuchscheme://x&name=tw_bad_scheme");
  EXPECT_EQ(bad.status, 502) << bad.body;
  EXPECT_EQ(bad.All("Tarnwell-Error"), std::vector<std::string>{"spooler-refused"});
  EXPECT_NE(bad.body.find("refused the printer"), std::string::npos) << bad.body;

  Shell("lpadmin -x " + added + " 2>/dev/null");
}

TEST_F(Devices, ASchedulerThatForbidsAddingGetsTheMayNotAddAnswer) {
  if (!Env("TW_CUPS_LOCKED_SERVER")) GTEST_SKIP() << "the test services run no locked scheduler";
  Station station(std::map<std::string, std::string>{{"CUPS_SERVER", Env("TW_CUPS_LOCKED_SERVER")}});
  ASSERT_FALSE(station.url.empty()) << station.service->Output();
  auto add = test::CurlPost(station.url + "/printers", "application/x-www-form-urlencoded",
                            "uri=socket://127.0.0.1:9&name=tw_forbidden");
  EXPECT_EQ(add.status, 403) << add.body;
  EXPECT_EQ(add.All("Tarnwell-Error"), std::vector<std::string>{"not-allowed"});
  EXPECT_NE(add.body.find("does not let this service add printers"), std::string::npos) << add.body;
  EXPECT_NE(add.body.find("lpadmin group"), std::string::npos) << add.body;
  // The configured printer stays as it was.
  EXPECT_NE(test::ReadFile(station.dir / "config.json").find("tw_no_such_printer"), std::string::npos);
}

}  // namespace
}  // namespace tw
