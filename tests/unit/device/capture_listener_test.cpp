// The tests' capture listener, which other queues of the private cupsd print to, is a socket
// printer the service now asks: a connection that only asks is no print job there.
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "device/query.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace tw::device {
namespace {

using namespace std::chrono_literals;

TEST(CaptureListener, KeepsStatusConnectionsApartFromJobs) {
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  test::TempDir dir("tw-capture");
  std::uint16_t port;
  {
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    port = probe.address().port();
  }
  auto out = (dir / "out").string();
  Poco::Process::Args args = {std::string(TW_SOURCE_DIR) + "/scripts/services/capture.py",
                              "--port",
                              std::to_string(port),
                              "--outdir",
                              out,
                              "--max-seconds",
                              "60"};
  Poco::ProcessHandle listener = Poco::Process::launch("python3", args);
  struct Stop {
    Poco::ProcessHandle& h;
    ~Stop() {
      Poco::Process::kill(h);
      h.wait();
    }
  } stop{listener};

  bool up = false;
  for (int i = 0; i < 50 && !up; ++i) {
    try {
      Poco::Net::StreamSocket probe(Poco::Net::SocketAddress("127.0.0.1", port));
      probe.close();
      up = true;
    } catch (const Poco::Exception&) {
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(up);
  // The listener never answers: to the service it is a printer that is never watched.
  auto asked = QueryDevice({"127.0.0.1", port}, {.connect = 500ms, .answer = 300ms});
  EXPECT_EQ(asked.outcome, QueryResult::Outcome::kSilent);
  const std::string label = "^XA^FDcaptured^FS^XZ";
  {
    Poco::Net::StreamSocket job(Poco::Net::SocketAddress("127.0.0.1", port));
    job.sendBytes(label.data(), static_cast<int>(label.size()));
  }
  ASSERT_TRUE(test::ArrivedAtCapture(out, label, std::chrono::seconds(10)));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The empty probe connection above is a (blank) job; only the asking one is a status connection.
  while (test::StatusConnectionsAtCapture(out) < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(test::StatusConnectionsAtCapture(out), 1);
  EXPECT_EQ(test::CountAtCapture(out, std::string(kStatusQueries)), 0);
  EXPECT_EQ(test::CountAtCapture(out, label), 1);
}

}  // namespace
}  // namespace tw::device
