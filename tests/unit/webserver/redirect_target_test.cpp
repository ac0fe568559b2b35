// Where the print form may send the browser afterwards.
#include "webserver/redirect_target.h"

#include <gtest/gtest.h>

namespace tw::webserver {
namespace {

TEST(RedirectTarget, OnlyThisServiceAndTheHostsItGoesBy) {
  configuration::Config config;
  config.Host = "Labels.Station.example";
  config.AllowedHosts = std::vector<std::string>{"shop.example", ""};
  struct Case {
    std::string_view target;
    bool allowed;
  } cases[] = {
      {"/", true},
      {"/test?done=1", true},
      {"done.html", true},
      {"../up", true},
      {"?x=1", true},
      {"#top", true},
      {"http://127.0.0.1:8080/", true},
      {"https://[::1]:8081/x", true},
      {"HTTP://localhost/", true},
      {"http://localhost.:8080", true},
      {"https://labels.station.example/done", true},
      {"http://shop.example?x", true},
      {"//shop.example/back", true},
      {"http://example.test/a/../b", false},
      {"//evil.example/", false},
      {"https://shop.example.evil.example/", false},
      {"http://shop.example@evil.example/", false},
      {"http://evil.example\\@shop.example/", false},
      {"/\\evil.example", false},
      {"\\\\evil.example", false},
      {"javascript:alert(1)", false},
      {"JavaScript://localhost/%0aalert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"ftp://localhost/", false},
      {"http:/localhost/", false},
      {"http:localhost", false},
      {"http://", false},
      {"http://127.0.0.1:80x/", false},
      {"/a\r\nSet-Cookie: x=1", false},
      {"/a\tb", false},
      {"/\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedRedirect(config, c.target), c.allowed) << c.target;

  config.Host = "";
  config.AllowedHosts.reset();
  EXPECT_FALSE(isAllowedRedirect(config, "http://shop.example/"));
  EXPECT_TRUE(isAllowedRedirect(config, "http://127.0.0.1/"));
}

}  // namespace
}  // namespace tw::webserver
