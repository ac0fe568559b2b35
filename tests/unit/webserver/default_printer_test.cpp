// "Make default": the printer becomes the running default and is written into config.json, which
// keeps everything else it holds; refusals change neither.
#include <gtest/gtest.h>

#include "configuration/config_file.h"
#include "site_fixture.h"
#include "util/log.h"

namespace tw::webserver {
namespace {

using test::HeaderList;

bool Has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class DefaultPrinterTest : public SiteTest {
 protected:
  std::filesystem::path ConfigFile() const { return dir / "config.json"; }
};

// A file as start-up leaves it: the password stored encrypted, a queue, a setting of another
// case than the reader's.
constexpr std::string_view kSaved = R"({
  "host": "127.0.0.1",
  "port": "9100",
  "printer": "Zebra <B>",
  "username": "packer",
  "password": "TW_ENC:YWdlLWVuY3J5cHRpb24ub3JnL3Yx",
  "Logo_Path": "/static/logo1x.png",
  "queues": [{"type": "beanstalkd", "endpoint": "127.0.0.1:11300", "tube": "labels"}]
})";

TEST_F(DefaultPrinterTest, SavesThePrinterAndKeepsTheRestOfTheFile) {
  test::WriteFile(ConfigFile(), kSaved);
  std::string own = Origin();
  auto r = PostForm("/default-printer", "printer=HP+Laser+Jet", {{"Origin", own}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("Location"), "/");
  EXPECT_EQ(config.Printer(), "HP Laser Jet");

  configuration::Config saved;
  ASSERT_TRUE(configuration::ParseConfig(test::ReadFile(ConfigFile()), saved).has_value());
  EXPECT_EQ(saved.Printer(), "HP Laser Jet");
  EXPECT_EQ(saved.Port(), "9100");
  EXPECT_EQ(saved.Host, "127.0.0.1");
  EXPECT_EQ(saved.Username, "packer");
  EXPECT_EQ(saved.Password, "TW_ENC:YWdlLWVuY3J5cHRpb24ub3JnL3Yx") << "the stored secret changed";
  EXPECT_EQ(saved.LogoPath, "/static/logo1x.png");
  ASSERT_TRUE(saved.Queues.has_value());
  EXPECT_EQ((*saved.Queues)[0].at("tube"), "labels");

  // The home page says so, once, with the name escaped.
  auto cookie = r.Header("Set-Cookie");
  ASSERT_TRUE(cookie && cookie->starts_with("alert-success=")) << cookie.value_or("none");
  auto home = Get("/", {{"Cookie", cookie->substr(0, cookie->find(';'))}});
  EXPECT_TRUE(Has(home.body, "<strong>HP Laser Jet</strong> is now the default printer, also after a restart"))
      << home.body;
}

TEST_F(DefaultPrinterTest, RefusalsChangeNothing) {
  std::string own = Origin();
  struct Case {
    std::string_view name;
    std::string method, body;
    HeaderList headers;
    int status;
  } cases[] = {
      {"another site's form", "POST", "printer=Evil", {{"Origin", "http://evil.example"}}, 403},
      {"browser says cross-site", "POST", "printer=Evil", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"another site as Referer", "POST", "printer=Evil", {{"Referer", "https://evil.example/x"}}, 403},
      {"a GET", "GET", "", {}, 405},
      {"no printer named", "POST", "other=1", {{"Origin", own}}, 400},
      {"a printer the spooler doesn't know", "POST", "printer=Nowhere", {{"Origin", own}}, 409},
  };
  for (const auto& c : cases) {
    test::WriteFile(ConfigFile(), kSaved);
    log::Capture logged;
    auto r = c.method == "GET" ? Get("/default-printer", c.headers) : PostForm("/default-printer", c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(test::ReadFile(ConfigFile()), kSaved) << c.name;
    EXPECT_EQ(config.Printer(), "Zebra <B>") << c.name;
    EXPECT_FALSE(r.Header("Set-Cookie").has_value()) << c.name;
    if (c.status == 403) {
      EXPECT_TRUE(Has(logged.Messages().back(), "cross-site")) << c.name;
    }
    if (c.status == 405) {
      EXPECT_EQ(r.Header("Allow"), "POST");
    }
  }
}

// The spooler compares queue names without letter case; what is saved is its own spelling, and a
// spooler that can't be asked saves nothing.
TEST_F(DefaultPrinterTest, ThePrinterIsTheSpoolersOwnOrNone) {
  test::WriteFile(ConfigFile(), kSaved);
  auto r = PostForm("/default-printer", "printer=hp+laser+JET", {{"Origin", Origin()}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(config.Printer(), "HP Laser Jet");
  configuration::Config saved;
  ASSERT_TRUE(configuration::ParseConfig(test::ReadFile(ConfigFile()), saved).has_value());
  EXPECT_EQ(saved.Printer(), "HP Laser Jet");

  test::WriteFile(ConfigFile(), kSaved);
  config.SetPrinter("Zebra <B>");
  spooler->FailOn("ReadNames", Error("cupsd is not running"));
  r = PostForm("/default-printer", "printer=HP+Laser+Jet", {{"Origin", Origin()}});
  EXPECT_EQ(r.status, 502);
  EXPECT_TRUE(Has(r.body, "unchanged")) << r.body;
  EXPECT_EQ(test::ReadFile(ConfigFile()), kSaved);
  EXPECT_EQ(config.Printer(), "Zebra <B>");
}

TEST_F(DefaultPrinterTest, AFileThatIsNotTheConfigurationIsLeftAloneAndTheHomePageSaysWhy) {
  const std::string broken = "{\"port\": 8080";  // hand-edited, not JSON any more
  test::WriteFile(ConfigFile(), broken);
  auto r = PostForm("/default-printer", "printer=HP+Laser+Jet", {{"Origin", Origin()}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(test::ReadFile(ConfigFile()), broken);
  EXPECT_EQ(config.Printer(), "HP Laser Jet") << "the running service should use the printer all the same";
  auto cookie = r.Header("Set-Cookie");
  ASSERT_TRUE(cookie && cookie->starts_with("alert-danger=")) << cookie.value_or("none");
  auto home = Get("/", {{"Cookie", cookie->substr(0, cookie->find(';'))}});
  EXPECT_TRUE(
      Has(home.body, R"(<div class="alert alert-danger" role="alert">Labels go to <strong>HP Laser Jet</strong>)"))
      << home.body;
}

}  // namespace
}  // namespace tw::webserver
