#include "webserver/flash.h"

#include <gtest/gtest.h>

#include "unit/httpd/handler_harness.h"
#include "util/base64.h"

namespace tw::webserver {
namespace {

TEST(Flash, SetFlashAddsAURLSafeCookieForTheWholeSite) {
  // Bytes chosen so that the standard alphabet would need "+" and "/".
  const std::string message = "Default printer is now set to <strong>\xfb\xff?</strong>";
  test::HandlerServer server{[&](Request&, Reply& reply) { SetFlash(reply, "alert-success", message); }};
  auto reply = test::CurlRequest(server.URL());
  ASSERT_EQ(reply.All("Set-Cookie").size(), 1u);
  std::string cookie = reply.All("Set-Cookie")[0];
  EXPECT_EQ(cookie, "alert-success=" + util::EncodeBase64URL(message) + "; Path=/");
  std::string value = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(value.find_first_of("+/"), std::string::npos) << value;
}

TEST(Flash, GetFlashReadsOnceAndRemoves) {
  const std::string removal = "alert-success=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0";
  const std::string hello = util::EncodeBase64URL("<b>hi</b>");
  struct Case {
    std::string cookieHeader;  // "" sends none
    bool ok;
    std::string message;
    bool removes;
  };
  const Case cases[] = {
      {"", true, "", false},
      {"Cookie: other=1", true, "", false},
      {"Cookie: alert-success=" + hello, true, "<b>hi</b>", true},
      {"Cookie: a=1; alert-success=\"" + hello + "\"; b=2", true, "<b>hi</b>", true},
      {"Cookie: alert-success=" + hello + "; alert-success=" + util::EncodeBase64URL("second"), true, "<b>hi</b>",
       true},
      {"Cookie: Alert-Success=" + hello, true, "", false},
      {"Cookie: alert-warning=" + hello, true, "", false},
      {"Cookie: alert-success=", true, "", true},
      {"Cookie: alert-success=not*base64", false, "", false},
      {"Cookie: alert-success=aGk", false, "", false},                                // padding is required
      {"Cookie: alert-success=" + util::EncodeBase64("\xfb\xff"), false, "", false},  // standard alphabet
  };
  for (const auto& c : cases) {
    Result<std::string> got;
    test::HandlerServer server{
        [&](Request& request, Reply& reply) { got = GetFlash(reply, request, "alert-success"); }};
    std::vector<std::string> headers;
    if (!c.cookieHeader.empty()) headers.push_back(c.cookieHeader);
    auto reply = test::CurlRequest(server.URL(), headers);
    EXPECT_EQ(got.has_value(), c.ok) << c.cookieHeader;
    if (got) {
      EXPECT_EQ(*got, c.message) << c.cookieHeader;
    }
    EXPECT_EQ(reply.All("Set-Cookie"), c.removes ? std::vector<std::string>{removal} : std::vector<std::string>{})
        << c.cookieHeader;
  }
}

}  // namespace
}  // namespace tw::webserver
