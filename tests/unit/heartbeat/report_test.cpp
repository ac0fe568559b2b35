#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "heartbeat/heartbeat.h"
#include "heartbeat/url_check.h"

namespace tw::heartbeat {
namespace {

configuration::Config baseConfig() {
  configuration::Config config;
  config.SetPrinter("zebra");
  config.SetPort("8080");
  config.SetOnline("1");
  config.Host = "localhost";
  config.Version = "0.2.90";
  return config;
}

TEST(HeartbeatBody, IsCompactJsonInItsFixedOrder) {
  struct Case {
    std::string name;
    std::function<void(configuration::Config&)> change;
    std::optional<std::vector<std::string>> printers, ips;
    std::string want;
  };
  const Case cases[] = {
      {"nothing known", [](auto&) {}, std::nullopt, std::nullopt,
       R"({"printer":{"printer":"zebra","available_printers":null,"port":"8080","online":"1","ip":"localhost",)"
       R"("ips":null,"version":"0.2.90","params":null}})"},
      {"empty lists stay lists", [](auto&) {}, std::vector<std::string>{}, std::vector<std::string>{},
       R"({"printer":{"printer":"zebra","available_printers":[],"port":"8080","online":"1","ip":"localhost",)"
       R"("ips":[],"version":"0.2.90","params":null}})"},
      {"lists and sorted params",
       [](auto& c) {
         c.HeartBeatParams = configuration::StringMap{{"station", "7"}, {"B", "x"}, {"a", "y"}, {"\xc3\xa9", "z"}};
         c.SetOnline("0");
         c.Host = "";
       },
       std::vector<std::string>{"Zebra GK420", "PDF"}, std::vector<std::string>{"192.0.2.7", "198.51.100.9"},
       R"({"printer":{"printer":"zebra","available_printers":["Zebra GK420","PDF"],"port":"8080","online":"0",)"
       R"("ip":"","ips":["192.0.2.7","198.51.100.9"],"version":"0.2.90",)"
       "\"params\":{\"B\":\"x\",\"a\":\"y\",\"station\":\"7\",\"\xc3\xa9\":\"z\"}}}"},
      {"escaping",
       [](auto& c) {
         c.SetPrinter("<Front & \"Back\">");
         c.HeartBeatParams = configuration::StringMap{{"note", "line\nbreak\t\x01"}};
       },
       std::vector<std::string>{"a\\b"}, std::nullopt,
       R"({"printer":{"printer":"\u003cFront \u0026 \"Back\"\u003e","available_printers":["a\\b"],"port":"8080",)"
       R"("online":"1","ip":"localhost","ips":null,"version":"0.2.90","params":{"note":"line\nbreak\t\u0001"}}})"},
  };
  for (const auto& c : cases) {
    auto config = baseConfig();
    c.change(config);
    EXPECT_EQ(buildHeartbeatBody(config, c.printers, c.ips), c.want) << c.name;
  }
}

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
    auto got = checkHeartbeatURL(c.url);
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
}  // namespace tw::heartbeat
