// The pages (home, test, configuration editor) and "/info", rendered by the real server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "site_fixture.h"
#include "unit/httpd/handler_harness.h"
#include "webserver/flash.h"
#include "util/base64.h"
#include "util/log.h"

namespace tw::webserver {
namespace {

using test::HeaderList;

bool Has(const std::string& body, std::string_view part) { return body.find(part) != std::string::npos; }

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class PagesTest : public SiteTest {
 protected:
  // The "name=value" of a notice cookie as this site's handlers write it.
  std::string Notice(std::string_view name, const std::string& html) {
    test::HandlerServer writer{[&](Request&, Reply& reply) { SetFlash(site, reply, name, html); }};
    std::string cookie = test::CurlRequest(writer.URL()).All("Set-Cookie").at(0);
    return cookie.substr(0, cookie.find(';'));
  }

  // Whether a GET of `target` got any answer at all.
  bool Answer(std::string_view target) {
    return test::Http(test::HttpRequest("GET", URL(target))).has_value();
  }
  std::filesystem::path ConfigFile() const { return dir / "config.json"; }
};

TEST_F(PagesTest, HomePageMarksTheCurrentPrinterAndEscapesNames) {
  site.labelsPrinted = 42;
  log::Capture logged;
  auto r = Get("/");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.Header("Access-Control-Allow-Private-Network"), "true");

  const std::string& page = r.body;
  EXPECT_TRUE(Has(page, R"(<a class="printer-choice" href="/printer/HP+Laser+Jet" title="HP Laser Jet">)"
                        R"(HP Laser Jet</a>)"))
      << page;
  EXPECT_TRUE(Has(page, R"(<a class="printer-choice" href="/printer/Zebra+%3CB%3E" title="Zebra &lt;B&gt;">)"
                        R"(<span class="glyphicon glyphicon-chevron-right"></span>Zebra &lt;B&gt;</a>)"));
  const std::regex chevron("chevron-right");
  EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), chevron), std::sregex_iterator()), 1);
  EXPECT_FALSE(Has(page, "Zebra <B>")) << "a printer name reached the page unescaped";
  EXPECT_TRUE(Has(page, R"(<span class="printer_name">Zebra &lt;B&gt;</span>)"));
  EXPECT_TRUE(Has(page, R"(<a class="server_address" href="http://localhost:8080">http://localhost:8080</a>)"));
  EXPECT_TRUE(Has(page, R"(<span class="labels_printed">42</span>)"));
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_TRUE(Has(page, "0.2.90-linux-amd64"));
  // The attribute holds the address HTML-escaped; the browser reads "&amp;" as "&".
  EXPECT_TRUE(std::regex_search(page, std::regex(R"re(<img class="tracking" src="https://[^"]*/trk\.gif\?os=linux&amp;version=0\.2\.90")re")))
      << page;
#endif
  EXPECT_TRUE(Has(page, R"(src="/static/logo1x.png")"));
  EXPECT_TRUE(Has(page, "<svg"));
  EXPECT_FALSE(Has(page, "alert-success")) << "no notice without a flash";
  EXPECT_TRUE(Has(page, "</html>"));
  EXPECT_FALSE(r.Header("Set-Cookie").has_value());
  EXPECT_TRUE(Has(Joined(logged.Messages()), "Available printers: [HP Laser Jet Zebra <B>]"));
  site.labelsPrinted = 0;
}

TEST_F(PagesTest, AboutBoxNamesTheAddressTheServiceAnswersOn) {
  struct Case {
    std::string_view host, address;
  } cases[] = {
      {"", "http://localhost:8080"},  // listens everywhere: localhost reaches it
      {"127.0.0.1", "http://127.0.0.1:8080"},
      {"::1", "http://[::1]:8080"},
      {"print.example", "http://print.example:8080"},
  };
  for (const auto& c : cases) {
    config.Host = std::string(c.host);
    for (std::string_view target : {"/", "/test", "/login"}) {
      auto page = Get(target).body;
      EXPECT_TRUE(Has(page, fmt::format(R"(<a class="server_address" href="{0}">{0}</a>)", c.address)))
          << c.host << " " << target;
      EXPECT_TRUE(Has(page, fmt::format(R"(action="{}/")", c.address))) << c.host << " " << target;
    }
  }
}

TEST_F(PagesTest, ConfiguredLogoReplacesBothBuiltInLogos) {
  config.LogoPath = "https://cdn.example.com/shop-logo.png";
  auto r = Get("/");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, R"(<img class="logo" src="https://cdn.example.com/shop-logo.png")"));
  EXPECT_FALSE(Has(r.body, "logo1x.png"));
  EXPECT_FALSE(Has(r.body, "<svg"));
}

TEST_F(PagesTest, WithoutPrintersTheMenuIsEmptyAndThePageStillRenders) {
  spooler->SetPrinters({});
  spooler->FailOn("ReadNames", Error("The RPC server is unavailable."));
  log::Capture logged;
  auto r = Get("/");
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(Has(r.body, "printer-choice"));
  EXPECT_TRUE(Has(r.body, "</html>"));
  EXPECT_TRUE(Has(Joined(logged.Messages()), "Available printers: []"));
}

TEST_F(PagesTest, SuccessNoticeShowsOnceAndOnlyOnTheHomePage) {
  std::string cookie = Notice("alert-success", "Default printer set to <strong>HP</strong>");
  auto editor = Get("/config", {{"Cookie", cookie}});
  ASSERT_EQ(editor.status, 200);
  EXPECT_FALSE(Has(editor.body, "Default printer set")) << "the editor must leave the home page's notice";
  EXPECT_FALSE(editor.Header("Set-Cookie").has_value());

  auto home = Get("/", {{"Cookie", cookie}});
  ASSERT_EQ(home.status, 200);
  EXPECT_TRUE(Has(home.body, R"(<div class="alert alert-success" role="alert">Default printer set to <strong>HP</strong></div>)"));
  auto removal = home.Header("Set-Cookie");
  ASSERT_TRUE(removal.has_value());
  EXPECT_TRUE(removal->starts_with("alert-success=;")) << *removal;
}

// Any page on the same host can set the service's cookies. A planted notice shows nothing, and no
// page runs inline script, so markup that reached a page by some other way could not act either.
TEST_F(PagesTest, PlantedNoticesShowNothingAndEveryPageForbidsInlineScript) {
  const std::string planted = "<img src=x onerror=\"fetch('/shutdown')\">Saved";
  for (const char* name : {"alert-success", "alert-danger"}) {
    log::Capture logged;
    auto home = Get("/", {{"Cookie", std::string(name) + "=" + util::EncodeBase64URL(planted)}});
    ASSERT_EQ(home.status, 200) << name;
    EXPECT_FALSE(Has(home.body, "onerror")) << name;
    EXPECT_FALSE(Has(home.body, "Saved")) << name;
    EXPECT_TRUE(home.Header("Set-Cookie").value_or("").starts_with(std::string(name) + "=;")) << "not removed";
    EXPECT_TRUE(Has(Joined(logged.Messages()), "Ignored a notice from 127.0.0.1")) << name;
  }
  auto editor = Get("/config", {{"Cookie", "alert-warning=" + util::EncodeBase64URL(planted)}});
  EXPECT_FALSE(Has(editor.body, "onerror"));

  const std::regex inlineScript(R"(<script(?![^>]*\ssrc=)[^>]*>|\son[a-z]+\s*=|javascript:)", std::regex::icase);
  for (std::string_view target : {"/", "/test", "/config", "/login", "/static/tarnwell-demo.html"}) {
    auto page = Get(target);
    ASSERT_EQ(page.status, 200) << target;
    std::string policy = page.Header("Content-Security-Policy").value_or("");
    EXPECT_TRUE(Has(policy, "script-src 'self';")) << target << ": " << policy;
    EXPECT_TRUE(Has(policy, "default-src 'self'")) << target << ": " << policy;
    EXPECT_FALSE(Has(policy, "unsafe-inline")) << target << ": " << policy;
    std::smatch found;
    EXPECT_FALSE(std::regex_search(page.body, found, inlineScript)) << target << ": " << found.str();
  }
}

TEST_F(PagesTest, InfoIsTheExactVersionRecordWithoutLogin) {
  config.Username = "packer";
  auto r = Get("/info");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.body,
            "{\n"
            "  \"application\": \"Tarnwell Print Server\",\n"
            "  \"build_date\": \"20240730.023050\",\n"
            "  \"version\": \"0.2.90\"\n"
            "}");
}

TEST_F(PagesTest, TestPageOffersBothFormsWithoutLogin) {
  config.Username = "packer";
  auto r = Get("/test");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  for (std::string_view part :
       {R"(<form method="post" action="/" enctype="multipart/form-data">)", R"(name="label" rows="15")",
        R"(<input type="file" id="file" name="file">)", R"(<input type="hidden" name="redirect_url" value="/">)",
        R"(id="packlist-req" name="packlist-req" rows="15")", R"(<button type="button" id="print-packlist")",
        "Label (base64 encoded)", "Or Upload a File (zpl, epl, png, jpg, or gif)", "Packlist Request (json encoded)"}) {
    EXPECT_TRUE(Has(r.body, part)) << part;
  }
}

TEST_F(PagesTest, EditorShowsTheFileEscapedSoItPostsBackExactly) {
  test::WriteFile(ConfigFile(), "\n{\"printer\": \"<Zebra & 'Co'></textarea>\"}\n");
  auto r = Get("/config");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "File: " + dir.path().string() + "/config.json"));
  // One line feed after the tag is swallowed by the browser; the file's own leading one survives.
  EXPECT_TRUE(Has(r.body, "spellcheck=\"false\">\n\n{&#34;printer&#34;: &#34;&lt;Zebra &amp; &#39;Co&#39;&gt;"
                          "&lt;/textarea&gt;&#34;}\n</textarea>"))
      << r.body;
}

TEST_F(PagesTest, EditorWithoutAFileShowsAnEmptyTextAndLogsWhy) {
  log::Capture logged;
  auto r = Get("/config");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "spellcheck=\"false\">\n</textarea>"));
  EXPECT_TRUE(Has(r.body, "File: " + dir.path().string() + "/config.json"));
  EXPECT_TRUE(Has(Joined(logged.Messages()), dir.path().string() + "/config.json"));
}

// Texts the service would read but could not start with are refused like unreadable ones.
TEST_F(PagesTest, SavingRefusesSettingsTheServiceCouldNotStartWith) {
  const std::string before = "{\"port\": \"8080\"}";
  struct Case {
    std::string_view name, body, reason;
  } cases[] = {
      {"a host not on this machine", "config=%7B%22host%22%3A%22192.0.2.1%22%7D", "can&#39;t listen on host"},
      {"a name that does not resolve", "config=%7B%22host%22%3A%22no-such-host.invalid%22%7D", "no-such-host.invalid"},
      {"a heartbeat address that is not a URL", "config=%7B%22heart_beat_url%22%3A%22ftp%3A%2F%2Fa%2Fb%22%7D",
       "heart_beat_url"},
      {"a port out of range", "config=%7B%22port%22%3A%2270000%22%7D", "70000"},
  };
  for (const auto& c : cases) {
    test::WriteFile(ConfigFile(), before);
    log::Capture logged;
    auto r = PostForm("/config", std::string(c.body), {{"Origin", Origin()}});
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(test::ReadFile(ConfigFile()), before) << c.name;
    EXPECT_TRUE(Has(r.body, "Not saved: ")) << c.name;
    EXPECT_TRUE(Has(r.body, std::string(c.reason))) << c.name << "\n" << r.body;
  }
}

TEST_F(PagesTest, SavingWritesTheTextAsSentAndWarnsBeforeTheWrite) {
  const std::string before = "{\"port\": \"8080\"}";
  std::string own = Origin();
  struct Case {
    std::string_view name;
    std::string body;
    HeaderList headers;
    int status;
    std::string fileAfter;
    bool notice;
  } cases[] = {
      {"same-origin form", "config=%7B%22logo_path%22%3A%22%3C%26%3E%22%7D%0D%0A", {{"Origin", own}}, 302,
       "{\"logo_path\":\"<&>\"}\r\n", true},
      {"text the service could not start with", "config=not+json+%3C%26%3E%0D%0A%00end", {{"Origin", own}}, 400,
       before, false},
      {"no Origin or Referer (a script, curl)", "config=%7B%7D", {}, 302, "{}", true},
      {"own page as Referer", "config=%7B%7D", {{"Referer", own + "/config"}, {"Sec-Fetch-Site", "same-origin"}}, 302,
       "{}", true},
      {"empty text writes nothing", "config=", {{"Origin", own}}, 302, before, false},
      {"no field writes nothing", "other=1", {{"Origin", own}}, 302, before, false},
      {"another site's page", "config=%7B%7D", {{"Origin", "http://evil.example"}}, 403, before, false},
      {"another port of this host", "config=%7B%7D", {{"Origin", "http://127.0.0.1:1"}}, 403, before, false},
      {"opaque origin", "config=%7B%7D", {{"Origin", "null"}}, 403, before, false},
      {"another site as Referer", "config=%7B%7D", {{"Referer", "https://evil.example/x"}}, 403, before, false},
      {"browser says cross-site", "config=%7B%7D", {{"Sec-Fetch-Site", "cross-site"}}, 403, before, false},
  };
  for (const auto& c : cases) {
    test::WriteFile(ConfigFile(), before);
    log::Capture logged;
    auto r = PostForm("/config", c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(test::ReadFile(ConfigFile()), c.fileAfter) << c.name;
    auto cookie = r.Header("Set-Cookie");
    EXPECT_EQ(cookie.has_value(), c.notice) << c.name;
    if (c.status == 302) {
      EXPECT_EQ(r.Header("Location"), "/config") << c.name;
    } else if (c.status == 400) {
      EXPECT_TRUE(Has(r.body, "Not saved: Unable to parse config.json: ")) << c.name;
      EXPECT_TRUE(Has(Joined(logged.Messages()), "Refused to save config.json: ")) << c.name;
    } else {
      EXPECT_TRUE(Has(Joined(logged.Messages()), "cross-site")) << c.name;
    }
    if (c.notice && cookie) {
      std::string value = cookie->substr(0, cookie->find(';'));
      ASSERT_TRUE(value.starts_with("alert-warning=")) << *cookie;
      auto page = Get("/config", {{"Cookie", value}});
      EXPECT_TRUE(Has(page.body, "<div class=\"alert alert-warning\" role=\"alert\">Changes will take effect the next "
                                 "time you restart the Tarnwell Print Server.</div>"))
          << c.name;
    }
  }
}

TEST_F(PagesTest, SavedFileIsCreatedReadableByOthersAndKeepsAnExistingMode) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no such modes";
#else
  mode_t old = umask(022);
  auto r = PostForm("/config", "config=%7B%7D");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(std::filesystem::status(ConfigFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  std::filesystem::permissions(ConfigFile(), std::filesystem::perms(0600));
  PostForm("/config", "config=%7B%22a%22%3A1%7D");
  EXPECT_EQ(test::ReadFile(ConfigFile()), "{\"a\":1}");
  EXPECT_EQ(std::filesystem::status(ConfigFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0600));
  umask(old);
#endif
}

TEST_F(PagesTest, FailedWriteIsLoggedAndTheNoticeStillShows) {
  config.ExecPath = (dir / "no-such-folder").string();
  log::Capture logged;
  auto r = PostForm("/config", "config=%7B%7D");
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(r.Header("Set-Cookie").has_value());
  EXPECT_TRUE(Has(Joined(logged.Messages()), "no-such-folder/config.json"));
}

TEST_F(PagesTest, BrokenTemplatesFailAsEachPageShould) {
  const std::string kBroken = "{{define \"content\"}}{{if .X}}never closed{{end}";
  {
    // Without its frame no page can render: the connection is dropped with no reply.
    tree.patches["embed/layout.html"] = kBroken;
    EXPECT_FALSE(Answer("/"));
    EXPECT_FALSE(Answer("/test"));
    tree.patches.clear();
  }
  {
    tree.patches["embed/index.html"] = kBroken;
    EXPECT_FALSE(Answer("/"));
    tree.patches.clear();
  }
  {
    // Other pages render their frame up to the missing content and log the failure.
    tree.patches["embed/test.html"] = kBroken;
    log::Capture logged;
    auto r = Get("/test");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.starts_with("<!DOCTYPE html>"));
    EXPECT_FALSE(Has(r.body, "</html>"));
    EXPECT_TRUE(Has(Joined(logged.Messages()), "\"content\""));
    tree.patches.clear();
  }
  {
    tree.patches["embed/config.html"] = std::nullopt;
    log::Capture logged;
    auto r = Get("/config");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(Has(Joined(logged.Messages()), "open embed/config.html: file does not exist"));
  }
}

}  // namespace
}  // namespace tw::webserver
