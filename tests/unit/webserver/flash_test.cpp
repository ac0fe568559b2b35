// Notices carried by a cookie: only what this service signed in this run is ever read back.
#include "webserver/flash.h"

#include <gtest/gtest.h>

#include "configuration/config.h"
#include "embed/file_tree.h"
#include "unit/httpd/handler_harness.h"
#include "util/base64.h"
#include "webserver/site.h"

namespace tw::webserver {
namespace {

class Flash : public ::testing::Test {
 protected:
  // The "name=value" part of the cookie SetFlash writes on `on`.
  std::string Written(const Site& on, std::string_view name, const std::string& html) {
    test::HandlerServer server{[&](Request&, Reply& reply) { SetFlash(on, reply, name, html); }};
    auto reply = test::CurlRequest(server.URL());
    EXPECT_EQ(reply.All("Set-Cookie").size(), 1u);
    if (reply.All("Set-Cookie").empty()) return {};
    std::string cookie = reply.All("Set-Cookie")[0];
    EXPECT_TRUE(cookie.ends_with("; Path=/; HttpOnly; SameSite=Lax")) << cookie;
    return cookie.substr(0, cookie.find(';'));
  }

  configuration::Config config;
  Site site{config, embed::Content()};
};

TEST_F(Flash, ANoticeThisServiceWroteIsReadOnceInAURLSafeCookie) {
  // Bytes chosen so that the standard alphabet would need "+" and "/".
  const std::string message = "Default printer is now set to <strong>\xfb\xff?</strong>";
  std::string cookie = Written(site, "alert-success", message);
  ASSERT_TRUE(cookie.starts_with("alert-success=" + util::EncodeBase64URL(message) + ".")) << cookie;
  EXPECT_EQ(cookie.find_first_of("+/", cookie.find('=')), std::string::npos) << cookie;

  Result<std::string> got;
  test::HandlerServer server{
      [&](Request& request, Reply& reply) { got = GetFlash(site, reply, request, "alert-success"); }};
  auto reply = test::CurlRequest(server.URL(), {"Cookie: a=1; " + cookie + "; b=2"});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, message);
  EXPECT_EQ(reply.All("Set-Cookie"),
            std::vector<std::string>{"alert-success=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0"});
}

// A page on the same host can set any cookie it likes; none of these may show, and each is removed
// so that it is not read again on every page.
TEST_F(Flash, NoticesThisRunDidNotSignAreNeverShown) {
  const std::string removal = "alert-success=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0";
  const std::string planted = "<img src=x onerror=alert(1)>";
  const std::string signedHere = Written(site, "alert-success", "fine").substr(std::string("alert-success=").size());
  const std::string signature = signedHere.substr(signedHere.find('.'));
  configuration::Config otherConfig;
  Site earlierRun{otherConfig, embed::Content()};
  const std::string ofAnotherRun = Written(earlierRun, "alert-success", planted).substr(14);
  const std::string ofAnotherName = Written(site, "alert-danger", planted).substr(13);
  struct Case {
    std::string what;
    std::string cookieHeader;  // "" sends none
    bool ok;                   // read without error (and then empty)
    bool removes;
  };
  const Case cases[] = {
      {"none", "", true, false},
      {"another cookie", "Cookie: other=1", true, false},
      {"another letter case", "Cookie: Alert-Success=" + signedHere, true, false},
      {"empty", "Cookie: alert-success=", true, true},
      {"unsigned, as earlier versions wrote it", "Cookie: alert-success=" + util::EncodeBase64URL(planted), false,
       true},
      {"planted text with this run's signature of another text",
       "Cookie: alert-success=" + util::EncodeBase64URL(planted) + signature, false, true},
      {"signed by an earlier run", "Cookie: alert-success=" + ofAnotherRun, false, true},
      {"signed for another notice", "Cookie: alert-success=" + ofAnotherName, false, true},
      {"signature cut short", "Cookie: alert-success=" + signedHere.substr(0, signedHere.size() - 4), false, true},
      {"not base64", "Cookie: alert-success=not*base64.x", false, true},
  };
  for (const auto& c : cases) {
    Result<std::string> got;
    test::HandlerServer server{
        [&](Request& request, Reply& reply) { got = GetFlash(site, reply, request, "alert-success"); }};
    std::vector<std::string> headers;
    if (!c.cookieHeader.empty()) headers.push_back(c.cookieHeader);
    auto reply = test::CurlRequest(server.URL(), headers);
    EXPECT_EQ(got.has_value(), c.ok) << c.what;
    if (got) {
      EXPECT_EQ(*got, "") << c.what;
    }
    EXPECT_EQ(reply.All("Set-Cookie"), c.removes ? std::vector<std::string>{removal} : std::vector<std::string>{})
        << c.what;
  }
}

}  // namespace
}  // namespace tw::webserver
