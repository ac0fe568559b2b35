#include "webserver/printers.h"

#include <gtest/gtest.h>

#include "configuration/config.h"
#include "printer/testing/recording_spooler.h"
#include "support/temp_dir.h"
#include "unit/httpd/handler_harness.h"
#include "util/base64.h"
#include "util/log.h"
#include "webserver/handlers.h"
#include "embed/file_tree.h"
#include "webserver/cors.h"
#include "webserver/flash.h"
#include "webserver/site.h"

namespace tw::webserver {
namespace {

// Paths as the router hands them over: already percent-decoded once.
TEST(ParsePrinterNameFromURL, DecodesOnceMoreAsAQueryComponent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/printer/Zebra+ZP450", "Zebra ZP450"},      // sent as /printer/Zebra+ZP450
      {"/printer/Zebra ZP450", "Zebra ZP450"},      // sent as /printer/Zebra%20ZP450
      {"/printer/A+B", "A B"},                      // sent as /printer/A%2BB
      {"/printer/100%", "100%"},                    // sent as /printer/100%25: second decoding fails
      {"/printer/100%25", "100%"},                  // sent as /printer/100%2525
      {"/printer/Caf%C3%A9 %41", "Caf\xc3\xa9 A"},  // escapes the page's urlEncode wrote
      {"/printer/", ""},
      {"/printer/a/b", "a/b"},
      {"/elsewhere/x+y", "/elsewhere/x y"},
  };
  for (auto [path, want] : cases) EXPECT_EQ(parsePrinterNameFromURL(path), want) << path;
}

TEST(PrinterListJSON, CompactListOrNull) {
  using Names = std::optional<std::vector<std::string>>;
  const std::tuple<Names, std::string_view, std::string_view> cases[] = {
      {std::nullopt, "zebra", "null"},
      {Names{std::vector<std::string>{}}, "zebra", "null"},
      {Names{{"zebra"}}, "zebra", R"([{"name":"zebra","default":true}])"},
      {Names{{"Zebra", "zebra "}}, "zebra", R"([{"name":"Zebra","default":false},{"name":"zebra ","default":false}])"},
      {Names{{"a", "b", "a"}}, "a",
       R"([{"name":"a","default":true},{"name":"b","default":false},{"name":"a","default":true}])"},
      {Names{{"<HP> & \"Co\"\xe2\x80\xa8\xff"}}, "",
       R"([{"name":"\u003cHP\u003e \u0026 \"Co\"\u2028\ufffd","default":false}])"},
  };
  for (const auto& [names, def, want] : cases) EXPECT_EQ(PrinterListJSON(names, def), want) << want;
}

class PrinterRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    config.SetPrinter("zebra");
    // The saved choice in another letter case than the spooler's: it still counts as saved.
    config.ExecPath = dir.path().string();
    test::WriteFile(dir.path() / "config.json", R"({"printer": "ZEBRA"})");
  }

  test::TempDir dir{"tw-printers"};
  configuration::Config config;
  Site site{config, embed::Content()};
  std::shared_ptr<printer::RecordingSpooler> spooler =
      std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra", "Office <Laser>"});
  printer::ScopedSpooler useSpooler{spooler};
  log::Capture logs;
  test::HandlerServer list{[this](Request& request, Reply& reply) { printers(site, request, reply); }};
  test::HandlerServer choose{[this](Request& request, Reply& reply) { setPrinter(site, request, reply); }};

  // The notice the home page would show for a Set-Cookie value, "?" when it shows none.
  std::string Shown(const std::string& setCookie) {
    std::string shown = "?";
    test::HandlerServer home{[&](Request& request, Reply& reply) {
      if (auto notice = GetFlash(site, reply, request, "alert-success")) shown = *notice;
    }};
    test::CurlRequest(home.URL(), {"Cookie: " + setCookie.substr(0, setCookie.find(';'))});
    return shown;
  }
};

TEST_F(PrinterRoutes, ChoosingAPrinterChangesTheListAndLeavesANotice) {
  EXPECT_EQ(test::CurlRequest(list.URL("/printers")).body,
            R"([{"name":"zebra","default":true},{"name":"Office \u003cLaser\u003e","default":false}])");

  auto reply = test::CurlRequest(choose.URL("/printer/Office%20%3CLaser%3E"));
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.All("Location"), std::vector<std::string>{"/"});
  EXPECT_EQ(config.Printer(), "Office <Laser>");
  ASSERT_EQ(reply.All("Set-Cookie").size(), 1u);
  std::string cookie = reply.All("Set-Cookie")[0];
  ASSERT_TRUE(cookie.starts_with("alert-success=") && cookie.find("; Path=/") != std::string::npos) << cookie;
  EXPECT_EQ(Shown(cookie),
            "Printing to <strong>Office &lt;Laser&gt;</strong> until the service restarts.  "
            "<a href=\"#make-default\" class=\"alert-link\">Make it the default</a>");
  EXPECT_EQ(logs.Messages().back(), "Set printer to: Office <Laser>");

  EXPECT_EQ(test::CurlRequest(list.URL("/printers")).body,
            R"([{"name":"zebra","default":false},{"name":"Office \u003cLaser\u003e","default":true}])");
}

// The notice offers to keep the choice only for a printer the spooler knows that is not the saved
// one already; every name is stored and shown escaped.
TEST_F(PrinterRoutes, AnyNameIsStoredAndEscapedInTheNotice) {
  constexpr std::string_view kUnknown = " until the service restarts, but the spooler knows no printer of that name.";
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"/printer/", "", kUnknown},
      {"/printer/no%20such%20printer", "no such printer", kUnknown},
      {"/printer/Zebra", "Zebra", ", the default printer."},
      {"/printer/%26%27%22", "&amp;&#39;&#34;", kUnknown},
  };
  for (auto [target, shown, rest] : cases) {
    auto reply = test::CurlRequest(choose.URL(std::string(target)));
    ASSERT_EQ(reply.All("Set-Cookie").size(), 1u) << target;
    std::string cookie = reply.All("Set-Cookie")[0];
    EXPECT_EQ(Shown(cookie), "Printing to <strong>" + std::string(shown) + "</strong>" + std::string(rest)) << target;
  }
  EXPECT_EQ(config.Printer(), "&'\"");
}

}  // namespace
}  // namespace tw::webserver
