// Which heartbeat addresses can be posted to, which fail each beat, and which can't be read.
#include "configuration/heartbeat_url.h"

#include <gtest/gtest.h>

namespace tw::configuration {
namespace {

TEST(HeartbeatURL, TellsFatalFromFailingAddresses) {
  enum Kind { Fine, Unsupported, Unparsable };
  struct Case {
    std::string url;
    Kind kind;
    std::string text;  // the error's text for the last two kinds
  };
  const Case cases[] = {
      {"http://example.com/beat", Fine, ""},
      {"HTTPS://example.com:8443/beat?x=1", Fine, ""},
      {"localhost/beat", Unsupported, R"(Post "localhost/beat": unsupported protocol scheme "")"},
      {"", Unsupported, R"(Post "": unsupported protocol scheme "")"},
      {"ftp://example.com/beat", Unsupported, R"(Post "ftp://example.com/beat": unsupported protocol scheme "ftp")"},
      {"localhost:8080/beat", Unsupported, R"(Post "localhost:8080/beat": unsupported protocol scheme "localhost")"},
      {"127.0.0.1:8080/beat", Unparsable, R"(parse "127.0.0.1:8080/beat": first path segment in URL cannot contain colon)"},
      {":8080/beat", Unparsable, R"(parse ":8080/beat": missing protocol scheme)"},
      {"http://example.com/\nbeat", Unparsable, R"(parse "http://example.com/\nbeat": net/url: invalid control character in URL)"},
      {"http://[::1/beat", Unparsable, ""},
  };
  for (const auto& c : cases) {
    auto got = CheckHeartbeatURL(c.url);
    switch (c.kind) {
      case Fine:
        ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().message;
        EXPECT_TRUE(got->supported) << c.url;
        break;
      case Unsupported:
        ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().message;
        EXPECT_FALSE(got->supported) << c.url;
        EXPECT_EQ(got->transportError, c.text);
        break;
      case Unparsable:
        ASSERT_FALSE(got.has_value()) << c.url;
        if (!c.text.empty()) {
          EXPECT_EQ(got.error().message, c.text);
        }
        break;
    }
  }
}

}  // namespace
}  // namespace tw::configuration
