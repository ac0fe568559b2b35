// "GET /devices" and "POST /printers" over HTTP, with the spooler's discovery, queue list and
// queue creation replaced by stand-ins that count their calls: the cache and its refresh, the
// queue a device already has, the refusals and their keywords, and the new default.
#include <gtest/gtest.h>

#include <atomic>

#include "site_fixture.h"
#include "util/json_read.h"

namespace tw::webserver {
namespace {

using printer::AddFailure;
using printer::AddResult;
using printer::FoundDevice;
using printer::QueueDevice;

bool Has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class DevicesTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    PrinterSetup& setup = site.printerSetup;
    setup.discover = [this](std::chrono::seconds limit) -> Result<std::vector<FoundDevice>> {
      ++discoveries;
      EXPECT_EQ(limit, std::chrono::seconds(10));
      if (!discoverError.empty()) return Fail(discoverError);
      return found;
    };
    setup.readQueues = [this]() -> Result<std::vector<QueueDevice>> { return queues; };
    setup.add = [this](const std::string& name, const std::string& uri, const std::string& description) {
      adds.push_back({name, uri, description, ""});
      if (addAnswer) queues.push_back({name, uri, description, "Local Raw Printer"});
      return addAnswer;
    };
  }

  test::HttpResponse PostPrinters(std::string body, test::HeaderList headers = {{"Origin", ""}}) {
    for (auto& [k, v] : headers) {
      if (k == "Origin" && v.empty()) v = Origin();
    }
    return PostForm("/printers", std::move(body), std::move(headers));
  }

  std::atomic<int> discoveries{0};
  std::string discoverError;
  std::vector<FoundDevice> found{
      {"twtest://office", "HP LaserJet Pro M404", "Office", "network", "MFG:HP;CMD:PCL;"},
      {"socket://10.0.0.5:9100", "Zebra Technologies ZTC ZT411-203dpi ZPL", "Zebra ZT411", "network", ""},
      {"usb://Zebra/ZD421?serial=1", "Zebra ZD421", "Zebra ZD421 (USB)", "direct", ""},
  };
  std::vector<QueueDevice> queues{{"HP Laser Jet", "twtest://office", "", ""}};
  std::vector<QueueDevice> adds;
  AddResult addAnswer;
};

TEST_F(DevicesTest, ListsLabelPrintersFirstWithKindAndExistingQueueAndKeepsTheAnswerAMinute) {
  auto r = Get("/devices");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body,
            R"j([{"uri":"socket://10.0.0.5:9100","make_model":"Zebra Technologies ZTC ZT411-203dpi ZPL",)j"
            R"j("info":"Zebra ZT411","kind":"network","label_printer":true,"queue":null},)j"
            R"j({"uri":"usb://Zebra/ZD421?serial=1","make_model":"Zebra ZD421","info":"Zebra ZD421 (USB)",)j"
            R"j("kind":"usb","label_printer":true,"queue":null},)j"
            R"j({"uri":"twtest://office","make_model":"HP LaserJet Pro M404","info":"Office","kind":"network",)j"
            R"j("label_printer":false,"queue":"HP Laser Jet"}])j");
  EXPECT_EQ(Get("/devices").body, r.body);
  EXPECT_EQ(discoveries, 1) << "a second look within the minute asks the spooler again";

  found.pop_back();
  auto fresh = Get("/devices?refresh=1");
  EXPECT_EQ(discoveries, 2);
  EXPECT_FALSE(Has(fresh.body, "ZD421"));
}

TEST_F(DevicesTest, ASpoolerThatCannotDiscoverIsAnErrorInWordsAndNotCached) {
  discoverError = "cannot connect to the print server at /run/cups/cups.sock";
  auto r = Get("/devices");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.Header("Tarnwell-Error"), "spooler-unreachable");
  EXPECT_TRUE(Has(r.body, "Unable to find printers: cannot connect to the print server")) << r.body;
  discoverError.clear();
  EXPECT_EQ(Get("/devices").status, 200);
  EXPECT_EQ(discoveries, 2);
}

TEST_F(DevicesTest, AddingNamesTheQueueFromTheFoundModelAndMakesItTheDefaultWhenTheConfiguredOneIsMissing) {
  test::WriteFile(dir / "config.json", R"({"host":"127.0.0.1","port":"9100","printer":"Zebra <B>"})");
  ASSERT_EQ(Get("/devices").status, 200);  // what the page shows before its Add button is pressed
  auto r = PostPrinters("uri=socket%3A%2F%2F10.0.0.5%3A9100");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.body, R"({"name":"Zebra_Technologies_ZTC_ZT411_203dpi_ZPL","default":true,"language":"zpl"})");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].uri, "socket://10.0.0.5:9100");
  EXPECT_EQ(adds[0].info, "Zebra Technologies ZTC ZT411-203dpi ZPL");
  EXPECT_EQ(config.Printer(), "Zebra_Technologies_ZTC_ZT411_203dpi_ZPL");
  EXPECT_TRUE(Has(test::ReadFile(dir / "config.json"), "Zebra_Technologies_ZTC_ZT411_203dpi_ZPL"));
  // The device now shows its queue, without a new discovery.
  EXPECT_TRUE(Has(Get("/devices").body, R"("queue":"Zebra_Technologies_ZTC_ZT411_203dpi_ZPL")"));
  EXPECT_EQ(discoveries, 1);
}

TEST_F(DevicesTest, AddingWhileTheConfiguredPrinterExistsLeavesTheDefaultAlone) {
  queues.push_back({"Zebra <B>", "socket://10.0.0.9:9100", "", ""});
  auto json = test::Post(URL("/printers"), R"({"uri":"socket://10.0.0.5:9100","name":"dock_4"})", "application/json",
                         {{"Origin", Origin()}});
  ASSERT_EQ(json.status, 201) << json.body;
  EXPECT_EQ(json.body, R"({"name":"dock_4","default":false,"language":"epl2"})");
  EXPECT_EQ(config.Printer(), "Zebra <B>");
}

TEST_F(DevicesTest, RefusalsSayWhyWithAKeywordAndChangeNothing) {
  struct Case {
    std::string what;
    std::string body;
    test::HeaderList headers;
    AddResult answer;
    int status;
    std::string keyword;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"another site's page", "uri=socket%3A%2F%2F10.0.0.5", {{"Origin", "http://evil.example"}}, {}, 403, "", ""},
      {"no address", "name=zebra", {{"Origin", ""}}, {}, 400, "bad-request", "say the printer's address"},
      {"a name the spooler cannot take",
       "uri=socket%3A%2F%2F10.0.0.5&name=a%2Fb",
       {{"Origin", ""}},
       {},
       400,
       "bad-request",
       "cannot name a printer"},
      {"user may not add",
       "uri=socket%3A%2F%2F10.0.0.5&name=z",
       {{"Origin", ""}},
       {AddFailure::kNotAllowed,
        "the print server does not let this service add printers (Forbidden). Allow it by "
        "adding the service's user to the lpadmin group"},
       403,
       "not-allowed",
       "lpadmin group"},
      {"name taken",
       "uri=socket%3A%2F%2F10.0.0.5&name=z",
       {{"Origin", ""}},
       {AddFailure::kNameTaken, "a printer named z exists already"},
       409,
       "name-taken",
       "exists already"},
      {"spooler refused",
       "uri=bogus%3A%2F%2Fx&name=z",
       {{"Origin", ""}},
       {AddFailure::kSpoolerRefused, "the print server refused the printer: Bad device-uri scheme"},
       502,
       "spooler-refused",
       "Bad device-uri scheme"},
  };
  for (const Case& c : cases) {
    addAnswer = c.answer;
    auto r = PostPrinters(c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (!c.keyword.empty()) {
      EXPECT_EQ(r.Header("Tarnwell-Error"), c.keyword) << c.what;
    }
    EXPECT_TRUE(Has(r.body, c.words)) << c.what << ": " << r.body;
    EXPECT_EQ(config.Printer(), "Zebra <B>") << c.what;
  }
  EXPECT_EQ(adds.size(), 3u) << "only requests that passed the checks reach the spooler";
}

TEST_F(DevicesTest, HomePageLeadsTheFirstRunOnlyWhileTheConfiguredPrinterIsMissing) {
  auto missing = Get("/");
  EXPECT_TRUE(Has(missing.body, R"(id="first-run")"));
  EXPECT_TRUE(Has(missing.body, "/static/first_run.js"));
  EXPECT_EQ(discoveries, 0) << "the page itself starts no discovery; its script asks";

  queues.push_back({"Zebra <B>", "usb://Zebra%20Technologies/ZTC%20GK420d", "", "Local Raw Printer"});
  auto present = Get("/");
  EXPECT_FALSE(Has(present.body, R"(id="first-run")"));
  EXPECT_TRUE(Has(present.body, R"(data-language="zpl")"));
}

}  // namespace
}  // namespace tw::webserver
