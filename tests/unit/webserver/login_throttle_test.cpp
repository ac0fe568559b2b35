// Failed logins per client address, on a clock the test moves.
#include "webserver/login_throttle.h"

#include <gtest/gtest.h>

namespace tw::webserver {
namespace {

using std::chrono::seconds;

class LoginThrottleTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  LoginThrottle throttle{[this] { return now; }};
};

TEST_F(LoginThrottleTest, FiveFailuresWithinAMinuteLockTheAddressUntilTheMinuteIsOver) {
  for (int i = 0; i < 4; ++i) {
    throttle.Failed("10.0.0.1");
    now += seconds(10);
  }
  EXPECT_EQ(throttle.Wait("10.0.0.1"), seconds(0));  // four failures: may go on
  throttle.Failed("10.0.0.1");                       // the fifth, 40 s after the first
  EXPECT_EQ(throttle.Wait("10.0.0.1"), seconds(20));
  EXPECT_EQ(throttle.Wait("10.0.0.2"), seconds(0));  // another address is not affected
  now += std::chrono::milliseconds(19500);
  EXPECT_EQ(throttle.Wait("10.0.0.1"), seconds(1));  // rounded up, never 0 while locked
  now += std::chrono::milliseconds(500);
  EXPECT_EQ(throttle.Wait("10.0.0.1"), seconds(0));
  throttle.Failed("10.0.0.1");  // a new minute starts with one failure
  EXPECT_EQ(throttle.Wait("10.0.0.1"), seconds(0));
}

TEST_F(LoginThrottleTest, FailuresSpreadOverMoreThanAMinuteNeverLock) {
  for (int i = 0; i < 20; ++i) {
    throttle.Failed("10.0.0.1");
    EXPECT_EQ(throttle.Wait("10.0.0.1"), seconds(0)) << i;
    now += seconds(16);  // at most four fall into any one window
    if (i % 4 == 3) now += seconds(60);
  }
}

TEST_F(LoginThrottleTest, FailuresOfOneAddressAddUpWhateverElseItDoes) {
  for (int i = 0; i < 4; ++i) throttle.Failed("127.0.0.1");
  EXPECT_EQ(throttle.Wait("127.0.0.1"), seconds(0));  // asking how long to wait is no failure
  throttle.Failed("127.0.0.1");
  EXPECT_EQ(throttle.Wait("127.0.0.1"), seconds(60));
}

TEST_F(LoginThrottleTest, AFloodOfAddressesCantPushALockedOneOut) {
  for (int i = 0; i < LoginThrottle::kMaxFailures; ++i) throttle.Failed("10.0.0.1");
  for (size_t i = 0; i < LoginThrottle::kMaxClients + 100; ++i) throttle.Failed("192.0.2." + std::to_string(i));
  EXPECT_EQ(throttle.Wait("10.0.0.1"), seconds(60));
  now += seconds(61);  // every record has ended: room again
  throttle.Failed("198.51.100.1");
  for (int i = 1; i < LoginThrottle::kMaxFailures; ++i) throttle.Failed("198.51.100.1");
  EXPECT_EQ(throttle.Wait("198.51.100.1"), seconds(60));
}

}  // namespace
}  // namespace tw::webserver
