// Which requests may change the service's state: those of its own pages and of programs, never
// those a browser sends for another page, wherever that page is.

#include "httpd/cross_site.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/httpd/handler_harness.h"
#include "util/log.h"

namespace tw::httpd {
namespace {

TEST(CrossSite, OnlyTheServicesOwnPagesAndProgramsMayChangeState) {
  test::HandlerServer server{[](Request& request, Reply& reply) {
    if (refuseCrossSite(request, reply, "change")) return;
    reply.Write("changed");
  }};
  const std::string own = server.URL("");
  const std::string port = own.substr(own.rfind(':') + 1);
  const std::string otherPort = "http://127.0.0.1:" + std::to_string(std::stoi(port) + 1);
  struct Case {
    std::string_view what;
    std::vector<std::string> headers;
    bool refused;
  } cases[] = {
      {"a program (no browser marks)", {}, false},
      {"the service's own page",
       {"Sec-Fetch-Site: same-origin", "Origin: " + own, "Referer: " + own + "/config"},
       false},
      {"an address typed or a bookmark", {"Sec-Fetch-Site: none"}, false},
      {"an older browser: own Origin", {"Origin: " + own}, false},
      {"an older browser: own Referer", {"Referer: " + own + "/"}, false},
      {"another site", {"Sec-Fetch-Site: cross-site"}, true},
      {"another port of this host, no referrer (<img referrerpolicy=no-referrer>)",
       {"Sec-Fetch-Site: same-site"},
       true},
      {"another port of this host", {"Sec-Fetch-Site: same-site", "Referer: " + otherPort + "/"}, true},
      {"a mark that lies beside a foreign Origin",
       {"Sec-Fetch-Site: same-origin", "Origin: http://evil.example"},
       true},
      {"an older browser: foreign Origin", {"Origin: " + otherPort}, true},
      {"an older browser: the same port over the other scheme", {"Origin: https://127.0.0.1:" + port}, true},
      {"an older browser: foreign Referer", {"Referer: http://evil.example/labels.html"}, true},
      {"a sandboxed frame", {"Origin: null"}, true},
  };
  log::Capture logged;
  int refusals = 0;
  for (const Case& c : cases) {
    test::CurlReply reply = test::CurlRequest(server.URL("/shutdown"), c.headers);
    EXPECT_EQ(reply.status, c.refused ? 403 : 200) << c.what;
    EXPECT_EQ(reply.body, c.refused
                              ? "Forbidden: a page of another site may not ask for a change through your browser\n"
                              : "changed")
        << c.what;
    refusals += c.refused;
  }
  auto lines = logged.Messages();
  ASSERT_EQ(static_cast<int>(lines.size()), refusals);
  EXPECT_TRUE(lines[0].starts_with("Refused a cross-site change from 127.0.0.1:")) << lines[0];
}

}  // namespace
}  // namespace tw::httpd
