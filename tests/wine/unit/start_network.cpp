// Linked into every test program of the Windows build: the service starts Winsock at start-up
// (httpd::StartNetwork), and suites that open sockets without the service's start-up need
// the same. gtest_main gives no other place to do it before the first test.
#include "httpd/network_start.h"

namespace {

const bool networkStarted = [] {
  tw::httpd::StartNetwork();
  return true;
}();

}  // namespace
