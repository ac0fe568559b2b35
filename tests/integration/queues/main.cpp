// The queue pollers and heartbeats these tests start run until the process ends, as they do in
// the service. Leaving through exit() would destroy what they use (the log, the installed printer,
// libcurl's and OpenSSL's state) while they still run, so the program ends without running static
// destructors, as the service does.
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define TW_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_LEAK_CHECK 1
#endif
#endif
#ifdef TW_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
#ifdef TW_LEAK_CHECK
  // std::_Exit skips the leak check that normally runs at exit.
  __lsan_do_leak_check();
#endif
  std::_Exit(result);
}
