#include "detecthost/detecthost.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tw::detecthost {
namespace {

// Runs `body` in a child process inside a network namespace of its own, where the only
// interface is a loopback that is down; the child's exit status is the result. Skips when the
// system doesn't let us make one.
void InOwnNetwork(const std::function<int()>& body) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    _exit(body());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission for a network namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LocalIP4Addrs, GivesNoListWhenOnlyLoopbackExists) {
  InOwnNetwork([] {
    if (std::system("ip link set lo up") != 0) return 78;
    auto addrs = LocalIP4Addrs();
    return addrs.has_value() ? 1 : 0;
  });
}

TEST(LocalIP4Addrs, ListsIPv4AddressesInSystemOrderWithoutLoopbackOrIPv6) {
  InOwnNetwork([] {
    // Documentation ranges on the namespace's own loopback interface: only 127/8 counts as
    // loopback, whatever interface holds the address.
    const char* setup =
        "ip link set lo up && ip addr add 192.0.2.7/24 dev lo && ip addr add 198.51.100.9/24 dev lo && "
        "ip -6 addr add 2001:db8::5/64 dev lo && ip addr add 127.0.0.2/8 dev lo";
    if (std::system(setup) != 0) return 78;
    auto addrs = LocalIP4Addrs();
    std::vector<std::string> want = {"192.0.2.7", "198.51.100.9"};
    return addrs == want ? 0 : 1;
  });
}

TEST(LocalIP4Addrs, ListsNeitherLoopbackNorIPv6OnThisHost) {
  auto addrs = LocalIP4Addrs();
  if (!addrs) return;  // a host with loopback only
  for (const auto& a : *addrs) {
    EXPECT_THAT(a, ::testing::Not(::testing::HasSubstr(":")));
    EXPECT_THAT(a, ::testing::Not(::testing::StartsWith("127.")));
  }
}

}  // namespace
}  // namespace tw::detecthost
