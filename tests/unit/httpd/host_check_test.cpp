// Which Host header values name the service.
#include "httpd/host_check.h"

#include <Poco/Net/DNS.h>
#include <gtest/gtest.h>

namespace tw::httpd {
namespace {

TEST(HostCheck, AcceptsAddressesLocalhostAndTheConfiguredNamesOnly) {
  HostCheck check({"Labels.Example", "print.example", "", "Station-7.example."});
  struct Case {
    std::string_view host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"10.1.2.3:80", true},
      {"[::1]:8080", true},
      {"[::1]", true},
      {"[fe80::1]", true},
      {"localhost", true},
      {"LocalHost:8080", true},
      {"localhost.:8080", true},
      {"labels.example:8080", true},
      {"print.example", true},
      {"PRINT.EXAMPLE.", true},
      {"station-7.example", true},
      {"rebind.evil.example", false},
      {"rebind.evil.example:8080", false},
      {"print.example.evil.example", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.nip.io", false},
      {"2130706433", false},  // an address only in browsers' spelling; they send it as 127.0.0.1
      {"127.1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[not-an-address]", false},
      {"::1", false},
      {"localhost:", false},
      {"localhost:80x", false},
      {"user@localhost", false},
      {"local host", false},
      {"", false},
      {":8080", false},
  };
  for (auto [host, allowed] : cases) EXPECT_EQ(check.Allows(host), allowed) << host;
}

TEST(HostCheck, AcceptsTheMachinesOwnName) {
  HostCheck check(std::vector<std::string>{});
  std::string name = Poco::Net::DNS::hostName();
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(check.Allows(name));
  EXPECT_TRUE(check.Allows(name + ":8080"));
  EXPECT_FALSE(check.Allows(name + ".evil.example"));
}

}  // namespace
}  // namespace tw::httpd
