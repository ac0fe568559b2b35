// The attacks a hostile web page (or a guesser on the network) can make on the real binary, each
// shown refused, and the clients that must keep working shown working.

#include <Poco/Net/DNS.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "integration/endpoints/capture_queue.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace tw {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string FormEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + FormEscape(k) + "=" + FormEscape(v);
  return out;
}

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// Failed logins from one address within a minute that lock it out.
constexpr int kLockOutFailures = 5;

std::string Basic(std::string_view user, std::string_view password) {
  return "Basic " + util::EncodeBase64(std::string(user) + ":" + std::string(password));
}

unsigned FileMode(const fs::path& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The binary in a folder of its own with `config` (a JSON object's members, without braces)
// plus a plain-HTTP port of the system's choice on 127.0.0.1.
class Running {
 public:
  explicit Running(std::string_view config, std::map<std::string, std::string> env = {}) {
    test::WriteFile(dir / "config.json", R"({"host":"127.0.0.1","port":"0","open_browser":false)" +
                                             (config.empty() ? std::string() : "," + std::string(config)) + "}");
    service = std::make_unique<test::ServiceProcess>(dir.path(), std::move(env));
    auto banner = service->WaitForBanner();
    if (banner) port = test::ServiceProcess::PortOf(*banner);
  }
  bool Up() const { return port != 0; }
  std::string URL(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
  }
  std::string Own() const { return "http://127.0.0.1:" + std::to_string(port); }
  test::HttpResponse Send(test::HttpRequest request) const {
    auto answer = test::Http(request);
    EXPECT_TRUE(answer.has_value()) << request.method << " " << request.url;
    return answer.value_or(test::HttpResponse{});
  }
  test::HttpResponse Get(std::string_view target, test::HeaderList headers = {}) const {
    test::HttpRequest request("GET", URL(target));
    request.headers = std::move(headers);
    return Send(std::move(request));
  }
  test::HttpResponse Post(std::string_view target, std::string body, test::HeaderList headers = {}) const {
    test::HttpRequest request("POST", URL(target), std::move(body));
    request.headers = std::move(headers);
    request.headers.emplace_back("Content-Type", std::string(kFormType));
    return Send(std::move(request));
  }

  test::TempDir dir{"tw-security"};
  std::unique_ptr<test::ServiceProcess> service;
  int port = 0;
};

// ---- Header injection ---------------------------------------------------------------------------

TEST(HeaderInjection, RedirectUrlWithALineBreakPrintsButGetsNoLocation) {
  if (!std::getenv("CUPS_SERVER")) GTEST_SKIP() << "needs the private cupsd of the test services";
  test::CaptureQueue queue("tw-security-redirect");
  ASSERT_TRUE(queue.Ok());
  Running tw(R"("printer":"tw-security-redirect")");
  ASSERT_TRUE(tw.Up()) << tw.service->Output();

  const std::string label = "^XA^FO50,50^FDinjection^FS^XZ";
  struct Case {
    std::string_view what, redirect;
  } cases[] = {
      {"CR LF and a cookie", "/\r\nSet-Cookie: alert-success=PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg"},
      {"LF alone", "/\nSet-Cookie: x=1"},
      {"NUL", std::string_view("/\0x", 3)},
      {"tab", "/\tx"},
  };
  size_t printed = 0;
  for (const auto& c : cases) {
    auto answer = tw.Post("/", Form({{"label", util::EncodeBase64(label)}, {"redirect_url", std::string(c.redirect)}}));
    EXPECT_EQ(answer.status, 400) << c.what;
    EXPECT_EQ(answer.body, "Bad redirect_url\n") << c.what;
    EXPECT_FALSE(answer.Header("Location").has_value()) << c.what;
    EXPECT_FALSE(answer.Header("Set-Cookie").has_value()) << c.what;
    auto jobs = queue.WaitFor(printed, 1, std::chrono::seconds(40));
    ASSERT_EQ(jobs.size(), 1u) << c.what << ": the label was not printed";
    EXPECT_EQ(jobs[0], label);
    ++printed;
  }
  // An ordinary redirect still goes where it says.
  auto fine = tw.Post("/", Form({{"label", util::EncodeBase64(label)}, {"redirect_url", "/test?done=1"}}));
  EXPECT_EQ(fine.status, 302);
  EXPECT_EQ(fine.Header("Location"), "/test?done=1");
}

// ---- Cross-site state changes -------------------------------------------------------------------

TEST(CrossSite, ShutdownAndPrinterChoiceRefuseWhatOtherSitesAsk) {
  Running tw("");
  ASSERT_TRUE(tw.Up()) << tw.service->Output();
  const std::string other = "http://127.0.0.1:" + std::to_string(tw.port + 1);
  const test::HeaderList hostile[] = {
      {{"Sec-Fetch-Site", "cross-site"}},  // an <img> on any site
      {{"Sec-Fetch-Site", "same-site"}},   // <img referrerpolicy=no-referrer> on another port of this host
      {{"Sec-Fetch-Site", "cross-site"}, {"Referer", tw.Own() + "/"}},  // the mark decides over a forged referer
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}},  // a sandboxed frame or a data: page
      {{"Referer", "http://evil.example/cheap-labels.html"}},
      {{"Referer", other + "/"}},  // the same host, another port
  };
  for (std::string_view target : {"/shutdown", "/printer/nowhere"}) {
    for (const auto& headers : hostile) {
      auto answer = tw.Get(target, headers);
      EXPECT_EQ(answer.status, 403) << target << " " << headers[0].first << ": " << headers[0].second;
      EXPECT_THAT(answer.body, ::testing::StartsWith("Forbidden: a page of another site may not ask for a "));
    }
  }
  EXPECT_TRUE(tw.service->Running());
  std::string log = tw.service->Log();
  EXPECT_THAT(log, HasSubstr("Refused a cross-site shutdown from 127.0.0.1:"));
  EXPECT_THAT(log, HasSubstr("Refused a cross-site change of the default printer from 127.0.0.1:"));
  EXPECT_THAT(log, Not(HasSubstr("Set printer to: nowhere")));

  // The service's own pages and header-less clients change things as before.
  const test::HeaderList friendly[] = {
      {},
      {{"Sec-Fetch-Site", "same-origin"}, {"Referer", tw.Own() + "/"}},
      {{"Origin", tw.Own()}},
      {{"Referer", "http://localhost:" + std::to_string(tw.port) + "/"},
       {"Host", "localhost:" + std::to_string(tw.port)}},
  };
  int n = 0;
  for (const auto& headers : friendly) {
    std::string name = "zebra" + std::to_string(++n);
    auto answer = tw.Get("/printer/" + name, headers);
    EXPECT_EQ(answer.status, 302) << name;
    EXPECT_EQ(answer.Header("Location"), "/") << name;
    EXPECT_THAT(tw.service->Log(), HasSubstr("Set printer to: " + name + "\n"));
  }
  auto bye = tw.Get("/shutdown", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", tw.Own()}});
  EXPECT_EQ(bye.body, "Goodbye. :)");
  EXPECT_EQ(tw.service->WaitForExit(), 0);
}

// ---- Host names (DNS rebinding) -----------------------------------------------------------------

TEST(HostCheck, OnlyTheServicesOwnNamesReachAnyRoute) {
  Running tw(R"("allowed_hosts":["print.example","Station-7.Warehouse.example"])");
  ASSERT_TRUE(tw.Up()) << tw.service->Output();
  const std::string port = ":" + std::to_string(tw.port);
  std::string shortName = Poco::Net::DNS::hostName();
  struct Case {
    std::string host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1" + port, true},
      {"127.0.0.1", true},
      {"[::1]" + port, true},
      {"localhost" + port, true},
      {"LOCALHOST", true},
      {"localhost." + port, true},
      {shortName + port, true},
      {"print.example" + port, true},
      {"station-7.warehouse.example", true},
      {"rebind.evil.example" + port, false},
      {"rebind.evil.example", false},
      {"127.0.0.1.evil.example" + port, false},
      {"localhost.evil.example" + port, false},
      {"print.example.evil.example" + port, false},
      {"evil.example" + port + "@127.0.0.1", false},
      {"127.0.0.1:80 evil", false},
      {"", false},
  };
  for (const auto& c : cases) {
    for (std::string_view target : {"/info", "/static/style.css", "/no/such/page"}) {
      auto answer = tw.Get(target, {{"Host", c.host}});
      if (c.allowed) {
        EXPECT_NE(answer.status, 403) << c.host << " " << target;
      } else {
        EXPECT_EQ(answer.status, 403) << c.host << " " << target;
        EXPECT_EQ(answer.body, "403 Forbidden") << c.host;
      }
    }
  }
  EXPECT_THAT(tw.service->Log(), HasSubstr("refused a request from 127.0.0.1:"));
  EXPECT_THAT(tw.service->Log(), HasSubstr("for host \"rebind.evil.example"));

  // The rebinding page's own origin matches its Host, so only the name gives it away.
  const std::string before = test::ReadFile(tw.dir / "config.json");
  const std::string evil = "rebind.evil.example" + port;
  auto rewrite = tw.Post("/config", Form({{"config", R"json({"logo_path":"\" onerror=\"alert(1)"})json"}}),
                         {{"Host", evil}, {"Origin", "http://" + evil}, {"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(rewrite.status, 403);
  EXPECT_EQ(test::ReadFile(tw.dir / "config.json"), before);
}

TEST(HostCheck, TheConfiguredHostAndTheFullMachineNameAreAccepted) {
  std::string full;
  try {
    full = Poco::Net::DNS::hostByName(Poco::Net::DNS::hostName()).name();
  } catch (...) {
  }
  // The service listens on its configured host, so that has to be a name of this machine.
  Running tw(R"("host":"localhost")");
  ASSERT_TRUE(tw.Up()) << tw.service->Output();
  std::string port = ":" + std::to_string(tw.port);
  EXPECT_EQ(tw.Get("/info", {{"Host", "localhost" + port}}).status, 200);
  if (!full.empty()) {
    EXPECT_EQ(tw.Get("/info", {{"Host", full + port}}).status, 200) << full;
  }
  EXPECT_EQ(tw.Get("/info", {{"Host", "elsewhere.example" + port}}).status, 403);
}

// ---- What pages of other origins may read -------------------------------------------------------

TEST(CrossOriginHeaders, ConfigAndLoginSendNoneWhilePrintingRoutesStayOpen) {
  Running tw(R"("queues":[{"type":"sqs","url":"http://127.0.0.1:9/q","key":"AKIDSECRETQUEUE"}])");
  ASSERT_TRUE(tw.Up()) << tw.service->Output();
  const test::HeaderList fromElsewhere = {{"Origin", "http://evil.example"}};
  struct Case {
    std::string method, target;
  } closed[] = {{"GET", "/config"}, {"OPTIONS", "/config"}, {"GET", "/login"}, {"POST", "/login"}};
  for (const auto& c : closed) {
    test::HttpRequest request(c.method, tw.URL(c.target), c.method == "POST" ? "username=a&password=b" : "");
    request.headers = fromElsewhere;
    auto answer = tw.Send(request);
    for (const auto& [name, value] : answer.headers) {
      EXPECT_FALSE(name.starts_with("Access-Control-Allow") || name.starts_with("access-control-allow"))
          << c.method << " " << c.target << " sends " << name << ": " << value;
    }
  }
  EXPECT_THAT(tw.Get("/config").body, HasSubstr("AKIDSECRETQUEUE"));  // the page itself still shows them
  EXPECT_EQ(tw.Get("/", fromElsewhere).Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(tw.Get("/printers", fromElsewhere).Header("Access-Control-Allow-Origin"), "*");
}

// ---- Configuration values in pages --------------------------------------------------------------

TEST(Pages, ConfigurationValuesAreEscapedWhereTheyLand) {
  Running tw(R"("logo_path":"/x.png\" onerror=\"alert(document.cookie)\" data-x=\"<b>&amp;")");
  ASSERT_TRUE(tw.Up()) << tw.service->Output();
  for (std::string_view page : {"/", "/test", "/config"}) {
    std::string body = tw.Get(page).body;
    EXPECT_THAT(
        body, HasSubstr(R"(src="/x.png&#34; onerror=&#34;alert(document.cookie)&#34; data-x=&#34;&lt;b&gt;&amp;amp;")"))
        << page;
    EXPECT_THAT(body, Not(HasSubstr("onerror=\""))) << page;
  }
}

// ---- Login for people and programs --------------------------------------------------------------

class Login : public ::testing::Test {
 protected:
  Running tw{
      R"("username":"packer","password":"pack & ship","printer":"no-such-queue","allowed_hosts":["print.example"])"};
};

TEST_F(Login, PacklistAndEveryGuardedRouteAskForCredentials) {
  ASSERT_TRUE(tw.Up()) << tw.service->Output();
  const std::string slip = R"({"printer":"no-such-queue","order_number":"1"})";
  struct Case {
    std::string method, target;
  } guarded[] = {{"POST", "/packlist"}, {"GET", "/packlist"},  {"GET", "/"},
                 {"POST", "/"},         {"GET", "/printers"},  {"GET", "/config"},
                 {"GET", "/shutdown"},  {"GET", "/printer/x"}, {"GET", "/favicon.ico"}};
  int wrongTries = 0;
  for (const auto& c : guarded) {
    test::HttpRequest request(c.method, tw.URL(c.target), c.method == "POST" ? slip : "");
    auto none = tw.Send(request);
    EXPECT_EQ(none.status, 302) << c.method << " " << c.target;
    EXPECT_EQ(none.Header("Location"), "/login") << c.method << " " << c.target;

    // Every wrong attempt counts towards the lock-out, so only four are made here.
    if (++wrongTries < kLockOutFailures) {
      request.headers = {{"Authorization", Basic("packer", "pack and ship")}};
      auto wrong = tw.Send(request);
      EXPECT_EQ(wrong.status, 401) << c.method << " " << c.target;
      EXPECT_EQ(wrong.Header("WWW-Authenticate"), "Basic realm=\"Tarnwell Print Server\"");
    }
    request.headers = {{"Authorization", Basic("packer", "pack & ship")}};
    if (c.target == "/shutdown") continue;
    auto right = tw.Send(request);
    EXPECT_NE(right.Header("Location"), "/login") << c.method << " " << c.target;
    EXPECT_NE(right.status, 401) << c.method << " " << c.target;
  }
  EXPECT_THAT(tw.service->Log(), Not(HasSubstr("Sending print job to: printer: `no-such-queue`\n\n")));
  // A browser's preflight carries no credentials; it gets the cross-origin headers only.
  test::HttpRequest preflight("OPTIONS", tw.URL("/packlist"));
  preflight.headers = {{"Origin", "http://shop.example"},
                       {"Access-Control-Request-Method", "POST"},
                       {"Access-Control-Request-Headers", "authorization, content-type"}};
  auto answer = tw.Send(preflight);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_THAT(answer.Header("Access-Control-Allow-Headers").value_or(""), HasSubstr("Authorization"));
  // Basic credentials work through the names the service answers to.
  auto byName = tw.Get("/printers", {{"Host", "print.example"}, {"Authorization", Basic("packer", "pack & ship")}});
  EXPECT_EQ(byName.status, 200);
  EXPECT_EQ(byName.Header("Content-Type"), "application/json");
}

TEST_F(Login, WrongPasswordsShowAMessageAndAreLimitedPerClient) {
  ASSERT_TRUE(tw.Up()) << tw.service->Output();
  // A cookie from a right login keeps working while the address is locked out.
  auto ok = tw.Post("/login", Form({{"username", "packer"}, {"password", "pack & ship"}}));
  ASSERT_EQ(ok.status, 302);
  std::string cookie = ok.Header("Set-Cookie").value_or("");
  cookie = cookie.substr(0, cookie.find(';'));

  for (int i = 0; i < 3; ++i) {
    auto wrong = tw.Post("/login", Form({{"username", "packer"}, {"password", "guess" + std::to_string(i)}}));
    EXPECT_EQ(wrong.status, 200);
    EXPECT_THAT(wrong.body, HasSubstr("Wrong username or password."));
    EXPECT_THAT(wrong.body, HasSubstr(R"(name="password")"));
    EXPECT_FALSE(wrong.Header("Set-Cookie").has_value());
  }
  auto wrongCase = tw.Post("/login", Form({{"username", "Packer"}, {"password", "pack & ship"}}));
  EXPECT_THAT(wrongCase.body, HasSubstr("Wrong username or password."));
  EXPECT_EQ(tw.Get("/printers", {{"Authorization", Basic("packer", "guess")}}).status, 401);  // the fifth

  // Now further failures are refused until the minute is over, by form and by Basic; the right
  // password still passes both ways, since every program on the machine shares the address.
  for (int i = 0; i < 2; ++i) {
    auto form = tw.Post("/login", Form({{"username", "packer"}, {"password", "guess"}}));
    EXPECT_EQ(form.status, 429);
    int retry = std::atoi(form.Header("Retry-After").value_or("0").c_str());
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 60);
    auto basic = tw.Get("/printers", {{"Authorization", Basic("packer", "guess")}});
    EXPECT_EQ(basic.status, 429);
    EXPECT_TRUE(basic.Header("Retry-After").has_value());
    auto right = tw.Post("/login", Form({{"username", "packer"}, {"password", "pack & ship"}}));
    EXPECT_EQ(right.status, 302);
    EXPECT_TRUE(right.Header("Set-Cookie").has_value());
    EXPECT_EQ(tw.Get("/printers", {{"Authorization", Basic("packer", "pack & ship")}}).status, 200);
  }
  EXPECT_EQ(tw.Get("/printers", {{"Cookie", cookie}}).status, 200);
  EXPECT_EQ(tw.Get("/printers").status, 302);  // no credentials: still sent to the login page
  EXPECT_THAT(tw.service->Log(), HasSubstr("Failed login (form) from 127.0.0.1:"));
  EXPECT_THAT(tw.service->Log(), HasSubstr("Failed login (HTTP Basic) from 127.0.0.1:"));
  EXPECT_THAT(tw.service->Log(), Not(HasSubstr("guess1")));
}

TEST_F(Login, SecretsAreRewrittenWithAllowedHostsKeptAndTheLogIsPrivate) {
  ASSERT_TRUE(tw.Up()) << tw.service->Output();
  std::string config = test::ReadFile(tw.dir / "config.json");
  EXPECT_THAT(config, Not(HasSubstr("pack & ship")));
  EXPECT_THAT(config, HasSubstr("\"allowed_hosts\": [\n    \"print.example\"\n  ]"));
  EXPECT_EQ(FileMode(tw.dir / "log.log"), 0600u);
}

// ---- HTTPS without the installation's certificate ------------------------------------------------

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(Https, MakesASelfSignedCertificateOnceAndServesWithIt) {
  test::TempDir dir{"tw-security-tls"};
  int securePort = test::FreePort();
  test::WriteFile(dir / "config.json", R"({"host":"127.0.0.1","port":"0","open_browser":false,"use_ssl":true,)"
                                       R"("secure_port":")" +
                                           std::to_string(securePort) + R"("})");
  std::string cert, key;
  {
    test::ServiceProcess service(dir.path());
    ASSERT_TRUE(service.WaitForBanner().has_value()) << service.Output();
    ASSERT_TRUE(test::WaitForPort(securePort)) << service.Output() << service.Log();
    EXPECT_THAT(service.Output(), Not(HasSubstr("Server unable to bind")));
    EXPECT_THAT(service.Log(),
                HasSubstr("Created a self-signed certificate for HTTPS: " + (dir / "cert.pem").string()));
    auto answer = test::Get("https://127.0.0.1:" + std::to_string(securePort) + "/info");
    EXPECT_EQ(answer.status, 200);
    cert = test::ReadFile(dir / "cert.pem");
    key = test::ReadFile(dir / "key.pem");
    EXPECT_EQ(FileMode(dir / "key.pem"), 0600u);

    // What a browser checks: the names, the key type, not a CA, and the validity.
    std::string text = Shell("openssl x509 -noout -text -in '" + (dir / "cert.pem").string() + "'");
    EXPECT_THAT(text, HasSubstr("CA:FALSE"));
    EXPECT_THAT(text, HasSubstr("DNS:localhost"));
    EXPECT_THAT(text, HasSubstr("IP Address:127.0.0.1"));
    EXPECT_THAT(text, HasSubstr("IP Address:0:0:0:0:0:0:0:1"));
    EXPECT_THAT(text, HasSubstr("DNS:" + Poco::Net::DNS::hostName()));
    EXPECT_THAT(text, HasSubstr("prime256v1"));
    EXPECT_THAT(text, HasSubstr("TLS Web Server Authentication"));
    EXPECT_THAT(Shell("openssl x509 -noout -checkend " + std::to_string(824 * 86400) + " -in '" +
                      (dir / "cert.pem").string() + "'"),
                HasSubstr("will not expire"));
    EXPECT_THAT(Shell("openssl x509 -noout -checkend " + std::to_string(826 * 86400) + " -in '" +
                      (dir / "cert.pem").string() + "'"),
                HasSubstr("will expire"));
    std::string verify = Shell("openssl verify -CAfile '" + (dir / "cert.pem").string() + "' '" +
                               (dir / "cert.pem").string() + "' 2>&1");
    EXPECT_THAT(verify, HasSubstr("OK")) << verify;
  }
  // Started again, it uses the same files.
  test::ServiceProcess again(dir.path());
  ASSERT_TRUE(again.WaitForBanner().has_value()) << again.Output();
  ASSERT_TRUE(test::WaitForPort(securePort)) << again.Output();
  EXPECT_EQ(test::ReadFile(dir / "cert.pem"), cert);
  EXPECT_EQ(test::ReadFile(dir / "key.pem"), key);
  std::string log = again.Log();  // both starts' lines
  auto first = log.find("Created a self-signed certificate");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Created a self-signed certificate", first + 1), std::string::npos) << log;
}

TEST(Https, NeverReplacesHalfOfAnInstallationsPair) {
  test::TempDir dir{"tw-security-tls"};
  int securePort = test::FreePort();
  test::WriteFile(dir / "config.json", R"({"host":"127.0.0.1","port":"0","open_browser":false,"use_ssl":true,)"
                                       R"("secure_port":")" +
                                           std::to_string(securePort) + R"("})");
  test::WriteFile(dir / "cert.pem", "the installation's own\n");
  test::ServiceProcess service(dir.path());
  ASSERT_TRUE(service.WaitForBanner().has_value()) << service.Output();
  EXPECT_TRUE(service.WaitForOutput("Server unable to bind to port " + std::to_string(securePort))) << service.Output();
  EXPECT_EQ(test::ReadFile(dir / "cert.pem"), "the installation's own\n");
  EXPECT_FALSE(fs::exists(dir / "key.pem"));
}

}  // namespace
}  // namespace tw
