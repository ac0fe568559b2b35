#include "configuration/config_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "configuration/config_file.h"

namespace tw::configuration {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One setting changed in the file written by default.
std::string With(std::string_view keys) {
  return "{\"host\": \"localhost\", \"port\": \"8080\", \"secure_port\": \"8081\", " + std::string(keys) + "}";
}

TEST(ConfigCheck, RefusesWhatTheServiceCouldNotStartWithOrUse) {
  struct Case {
    std::string keys;
    std::string problem;  // a part of the one reason given; empty: none
  };
  const Case cases[] = {
      {"\"use_ssl\": false", ""},
      {"\"host\": \"\"", ""},
      {"\"host\": \"127.0.0.1\"", ""},
      {"\"host\": \"192.0.2.1\"", "this machine can't listen on host \"192.0.2.1\""},  // not one of ours
      {"\"host\": \"no-such-host.invalid\"", "this machine can't listen on host \"no-such-host.invalid\""},
      {"\"port\": \"0\"", ""},  // the system chooses
      {"\"port\": \"65535\"", ""},
      {"\"port\": \"\"", ""},  // the default port
      {"\"port\": \"65536\"", "port \"65536\" is not a port number from 0 to 65535"},
      {"\"port\": \"-1\"", "port \"-1\""},
      {"\"port\": \"+80\"", "port \"+80\""},
      {"\"port\": \"80 \"", "port \"80 \""},
      {"\"port\": \"http\"", "port \"http\""},
      {"\"secure_port\": \"99999\"", "secure_port \"99999\""},
      {"\"secure_port\": \"\", \"use_ssl\": false", ""},
      {"\"secure_port\": \"\", \"use_ssl\": true", "secure_port \"\""},
      {"\"secure_port\": \"8080\", \"use_ssl\": true", "secure_port \"8080\" is the port of plain HTTP too"},
      {"\"secure_port\": \"8080\", \"use_ssl\": false", ""},
      {"\"port\": \"0\", \"secure_port\": \"0\", \"use_ssl\": true", ""},  // each gets a port of its own
      {"\"heart_beat_url\": \"http://127.0.0.1:9/beat\"", ""},
      {"\"heart_beat_url\": \"HTTPS://beats.example/b?x=1\"", ""},
      {"\"heart_beat_url\": \"ftp://beats.example/b\"", "heart_beat_url \"ftp://beats.example/b\" is not an http"},
      {"\"heart_beat_url\": \"beats.example/b\"", "heart_beat_url"},
      {"\"heart_beat_url\": \"javascript:alert(1)\"", "heart_beat_url"},
      {"\"heart_beat_url\": \"http://[::1/beat\"", "heart_beat_url"},
      {"\"port\": 8080", "Config.port"},  // not read at all: the reason reading gave
  };
  for (const auto& c : cases) {
    auto problems = ConfigTextProblems(With(c.keys));
    if (c.problem.empty()) {
      EXPECT_THAT(problems, IsEmpty()) << c.keys;
    } else {
      EXPECT_THAT(problems, ElementsAre(HasSubstr(c.problem))) << c.keys;
    }
  }
}

TEST(ConfigCheck, EveryReasonIsGivenInTheOrderOfTheKeys) {
  EXPECT_THAT(ConfigTextProblems(kDefaultConfigFile), IsEmpty());
  auto problems = ConfigTextProblems(
      "{\"host\": \"no-such-host.invalid\", \"port\": \"x\", \"secure_port\": \"1e3\", \"heart_beat_url\": \"x:y\"}");
  EXPECT_THAT(problems, ElementsAre(HasSubstr("host"), HasSubstr("port \"x\""), HasSubstr("secure_port \"1e3\""),
                                    HasSubstr("heart_beat_url \"x:y\"")));
}

}  // namespace
}  // namespace tw::configuration
