// The plain and HTTPS listeners of the real binary: port fallback, certificates, failures.

#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace tw {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Local(int port, std::string_view scheme = "http") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

TEST(PlainListener, FallsBackToAFreePortWhenTheConfiguredOneIsTaken) {
  Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
  int takenPort = taken.address().port();
  test::TempDir dir;
  std::string config = R"({"host":"127.0.0.1","port":")" + std::to_string(takenPort) + R"("})";
  test::WriteFile(dir / "config.json", config);
  test::ServiceProcess service(dir.path());
  auto url = service.WaitForBanner();
  ASSERT_TRUE(url.has_value()) << service.Output();
  int port = test::ServiceProcess::PortOf(*url);
  EXPECT_NE(port, takenPort);
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port));
  EXPECT_NE(service.Log().find(": Unable to bind to configured port, using random port\n"), std::string::npos);
  EXPECT_EQ(test::Get(Local(port) + "/heartbeat").status, 200);
  EXPECT_EQ(test::ReadFile(dir / "config.json"), config);
}

TEST(PlainListener, EmptyHostListensEverywhereAndAnnouncesLocalhost) {
  test::TempDir dir;
  test::WriteFile(dir / "config.json", R"({"port":"0"})");
  test::ServiceProcess service(dir.path());
  auto url = service.WaitForBanner();
  ASSERT_TRUE(url.has_value()) << service.Output();
  int port = test::ServiceProcess::PortOf(*url);
  EXPECT_NE(port, 0);
  EXPECT_EQ(*url, "http://localhost:" + std::to_string(port));
  EXPECT_EQ(test::Get(Local(port) + "/heartbeat").status, 200);
  std::string error;
  auto v6 = test::Http(test::HttpRequest("GET", "http://[::1]:" + std::to_string(port) + "/heartbeat"), &error);
  if (v6) {
    EXPECT_EQ(v6->status, 200);  // where the machine has IPv6 loopback
  }
}

class SecureListener : public ::testing::Test {
 protected:
  void SetUp() override {
    plainPort = test::FreePort();
    securePort = test::FreePort();
    test::WriteFile(dir / "config.json", R"({"host":"127.0.0.1","port":")" + std::to_string(plainPort) +
                                             R"(","secure_port":")" + std::to_string(securePort) +
                                             R"(","use_ssl":true})");
  }
  test::TempDir dir;
  int plainPort = 0, securePort = 0;
};

TEST_F(SecureListener, ServesTlsWithTheInstallationsCertificateBesideTheExecutable) {
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
                    (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  test::ServiceProcess service(dir.path());
  auto url = service.WaitForBanner();
  ASSERT_TRUE(url.has_value()) << service.Output();
  EXPECT_EQ(*url, "https://127.0.0.1:" + std::to_string(securePort));
  ASSERT_TRUE(test::WaitForPort(securePort)) << service.Output();

  auto secure = test::Get(Local(securePort, "https") + "/heartbeat");
  EXPECT_EQ(secure.status, 200);
  EXPECT_EQ(secure.body, R"({"labels": ["foo", "fldD"]})");
  auto redirect = test::Get(Local(securePort, "https") + "/printer");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.Header("Location"), "/printer/");
  EXPECT_EQ(test::Get(Local(plainPort) + "/heartbeat").status, 200);
  EXPECT_EQ(service.Output().find("Server unable to bind"), std::string::npos);

  auto bye = test::Get(Local(securePort, "https") + "/shutdown");
  EXPECT_EQ(bye.body, "Goodbye. :)");
  EXPECT_EQ(service.WaitForExit(10s), 0);
}

TEST_F(SecureListener, WithoutCertificateReportsBothFailuresAndPlainHttpGoesOn) {
  // With neither file the service makes a pair of its own; half a pair is the installation's
  // and is left alone.
  test::WriteFile(dir / "key.pem", "a key without its certificate\n");
  test::ServiceProcess service(dir.path());
  ASSERT_TRUE(service.WaitForOutput("Server unable to bind to port " + std::to_string(securePort) + "\n"))
      << service.Output();
  auto url = service.WaitForBanner();
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(*url, "https://127.0.0.1:" + std::to_string(securePort));  // the setting decides, not the outcome
  EXPECT_EQ(test::Get(Local(plainPort) + "/heartbeat").status, 200);
  std::string log = service.Log();
  std::string expected = ": ListenAndServe:  open " + (dir / "cert.pem").string() + ": No such file or directory\n";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_TRUE(service.Running());
}

}  // namespace
}  // namespace tw
