// Login: the guard's redirect, the login page, the credential check and the token cookie.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "site_fixture.h"
#include "util/base64.h"
#include "webserver/login.h"
#include "webserver/login_tokens.h"

namespace tw::webserver {
namespace {

bool Has(const std::string& body, std::string_view part) { return body.find(part) != std::string::npos; }

class LoginTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    config.Username = "Packer";
    config.Password = "s3cret pass";
  }

  // The "name=value" part of the token cookie of a successful login.
  std::string LogIn() {
    auto r = PostForm("/login", "username=Packer&password=s3cret+pass");
    EXPECT_EQ(r.status, 302);
    auto cookie = r.Header("Set-Cookie");
    if (!cookie) {
      ADD_FAILURE() << "no token cookie";
      return {};
    }
    return cookie->substr(0, cookie->find(';'));
  }
};

TEST_F(LoginTest, GuardedPagesSendAStrangerToTheLoginPage) {
  for (std::string_view target : {"/", "/config", "/printers", "/printer/HP", "/no/such/page"}) {
    auto r = Get(target);
    EXPECT_EQ(r.status, 302) << target;
    EXPECT_EQ(r.Header("Location"), "/login") << target;
  }
  for (std::string_view target : {"/test", "/info", "/static/style.css", "/login"}) {
    EXPECT_EQ(Get(target).status, 200) << target;
  }
}

TEST_F(LoginTest, LoginPageTellsAStrangerNothing) {
  auto r = Get("/login");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  for (std::string_view part :
       {"<legend>Login</legend>", R"(name="username" placeholder="username")",
        R"(type="password" class="form-control" id="password" name="password" placeholder="password")",
        R"(<form method="post" action="")", R"(src="/static/logo1x.png")",
        // The address and version are public ("/info" answers without login); the About box
        // needs them to tell a new user where the service answers.
        R"(<a class="server_address" href="http://localhost:8080">)"}) {
    EXPECT_TRUE(Has(r.body, part)) << part;
  }
  EXPECT_FALSE(Has(r.body, "printer_name"));
  EXPECT_FALSE(Has(r.body, "labels_printed"));
  EXPECT_FALSE(Has(r.body, "no value"));
  EXPECT_FALSE(Has(r.body, "HP Laser Jet"));
  EXPECT_FALSE(Has(r.body, "Zebra"));
  EXPECT_FALSE(Has(r.body, "alert-"));
}

TEST_F(LoginTest, WrongCredentialsGetTheLoginPageWithAMessageAndNoToken) {
  struct Case {
    std::string_view name, target, body;
  } cases[] = {
      {"wrong password", "/login", "username=Packer&password=s3cret"},
      {"user name differs in case", "/login", "username=packer&password=s3cret+pass"},
      {"password with a trailing blank", "/login", "username=Packer&password=s3cret+pass+"},
      {"nothing", "/login", ""},
      {"credentials in the query only", "/login?username=Packer&password=s3cret+pass", "x=1"},
  };
  for (const auto& c : cases) {
    auto r = PostForm(c.target, std::string(c.body));
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_TRUE(Has(r.body, "Wrong username or password.")) << c.name;
    EXPECT_TRUE(Has(r.body, "<legend>Login</legend>")) << c.name;
    EXPECT_FALSE(r.Header("Set-Cookie").has_value()) << c.name;
    EXPECT_FALSE(r.Header("Location").has_value()) << c.name;
  }
}

// Every page and program of the machine shares 127.0.0.1, so a page that fails logins on purpose
// must not shut out a program that knows the password: only failures are refused.
TEST_F(LoginTest, FailuresAreRefusedButTheRightCredentialsAlwaysPass) {
  const test::HeaderList ownPage = {{"Origin", Origin()}, {"Sec-Fetch-Site", "same-origin"}};
  const std::string rightBasic = "Basic " + util::EncodeBase64("Packer:s3cret pass");
  const std::string wrongBasic = "Basic " + util::EncodeBase64("Packer:guess");
  for (int i = 0; i < 10; ++i) {
    auto r = PostForm("/login", "username=Packer&password=guess" + std::to_string(i), ownPage);
    EXPECT_EQ(r.status, i < 5 ? 200 : 429) << "attempt " << i;
    EXPECT_FALSE(r.Header("Set-Cookie").has_value()) << "attempt " << i;
  }
  auto refused = Get("/printers", {{"Authorization", wrongBasic}});
  EXPECT_EQ(refused.status, 429);
  int wait = std::stoi(refused.Header("Retry-After").value_or("0"));
  EXPECT_GT(wait, 0);
  EXPECT_LE(wait, 60);

  EXPECT_EQ(Get("/printers", {{"Authorization", rightBasic}}).status, 200);
  auto form = PostForm("/login", "username=Packer&password=s3cret+pass", ownPage);
  EXPECT_EQ(form.status, 302);
  EXPECT_TRUE(form.Header("Set-Cookie").value_or("").starts_with("tw_login=")) << "no token while locked out";
  EXPECT_EQ(Get("/printers", {{"Authorization", wrongBasic}}).status, 429) << "a right login cleared the failures";
}

// Another site's page may neither log the browser in nor spend this address's failures.
TEST_F(LoginTest, AnotherSitesLoginFormIsRefusedAndCountsForNothing) {
  for (int i = 0; i < 10; ++i) {
    auto r = PostForm("/login", "username=Packer&password=guess", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(r.status, 403) << "attempt " << i;
  }
  auto right = PostForm("/login", "username=Packer&password=s3cret+pass", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(right.status, 403);
  EXPECT_FALSE(right.Header("Set-Cookie").has_value());
  auto own = PostForm("/login", "username=Packer&password=guess");
  EXPECT_EQ(own.status, 200) << "the refused attempts counted as failures";
  EXPECT_TRUE(Has(own.body, "Wrong username or password."));
}

TEST_F(LoginTest, RightCredentialsGiveATokenCookieThatOpensTheGuardedPages) {
  auto r = PostForm("/login", "username=Packer&password=s3cret+pass");
  ASSERT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("Location"), "/");
  auto cookie = r.Header("Set-Cookie");
  ASSERT_TRUE(cookie.has_value());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*cookie, m, std::regex("tw_login=([0-9a-f]{64}); Path=/; HttpOnly; SameSite=Lax")))
      << *cookie;
  std::string token = "tw_login=" + m[1].str();

  EXPECT_EQ(Get("/config", {{"Cookie", token}}).status, 200);
  EXPECT_EQ(Get("/", {{"Cookie", "other=1; " + token}}).status, 200);
  // A token the process never issued, or one altered by a single digit, opens nothing.
  std::string altered = token;
  altered.back() = altered.back() == '0' ? '1' : '0';
  for (const std::string& bad : {altered, std::string("tw_login=") + std::string(64, '0'), std::string("tw_login=")}) {
    EXPECT_EQ(Get("/config", {{"Cookie", bad}}).status, 302) << bad;
  }
}

TEST_F(LoginTest, EveryLoginGetsItsOwnTokenAndEarlierOnesStayLive) {
  std::set<std::string> tokens;
  for (int i = 0; i < 5; ++i) tokens.insert(LogIn());
  EXPECT_EQ(tokens.size(), 5u);
  for (const std::string& token : tokens) EXPECT_EQ(Get("/config", {{"Cookie", token}}).status, 200) << token;
}

TEST_F(LoginTest, MultipartLoginWorksLikeAUrlEncodedOne) {
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nPacker\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\ns3cret pass\r\n--XyZ--\r\n";
  auto r = test::Post(URL("/login"), body, "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(r.Header("Set-Cookie").has_value());
}

TEST_F(LoginTest, WithoutAUserNameNothingAsksAndTheEmptyLoginSucceeds) {
  config.Username = "";
  config.Password = "";
  for (std::string_view target : {"/", "/config"}) EXPECT_EQ(Get(target).status, 200) << target;
  EXPECT_EQ(Get("/login").status, 200);
  auto r = PostForm("/login", "username=&password=");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("Location"), "/");
}

TEST(LoginTokens, AreLongRandomAndDistinct) {
  LoginTokens tokens;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto token = tokens.Issue();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 64u);
    EXPECT_TRUE(seen.insert(*token).second);
    EXPECT_TRUE(tokens.Contains(*token));
  }
  EXPECT_FALSE(tokens.Contains(std::string(64, '0')));
}

}  // namespace
}  // namespace tw::webserver
