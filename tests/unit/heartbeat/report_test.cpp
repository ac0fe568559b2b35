#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "heartbeat/heartbeat.h"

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


}  // namespace
}  // namespace tw::heartbeat
