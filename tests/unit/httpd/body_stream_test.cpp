// Streamed replies on both listeners: the body reaches the client while the producer still
// writes, and nothing a client does (leaving, reading nothing, crowding in) or the server's stop
// leaves a worker held by a stream.

#include "httpd/body_stream.h"

#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpd/limits.h"
#include "httpd/self_signed.h"
#include "httpd/server.h"
#include "httpd/tls.h"
#include "support/temp_dir.h"
#include "unit/httpd/raw_connection.h"

namespace tw::httpd {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;

// How many producers have started and how many have returned.
class Producers {
 public:
  void Started() { Count(started_); }
  void Ended() { Count(ended_); }
  // Waits until `n` have started (or ended); false after `timeout`.
  bool WaitStarted(int n, std::chrono::milliseconds timeout = 10s) { return Wait(started_, n, timeout); }
  bool WaitEnded(int n, std::chrono::milliseconds timeout = 10s) { return Wait(ended_, n, timeout); }
  int EndedNow() {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  void Count(int& counter) {
    std::lock_guard lock(mu_);
    ++counter;
    changed_.notify_all();
  }
  bool Wait(int& counter, int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return counter >= n; });
  }
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0;
  int ended_ = 0;
};

std::string Get(std::string_view target, std::string_view version = "HTTP/1.1") {
  return "GET " + std::string(target) + " " + std::string(version) + "\r\nHost: 127.0.0.1\r\n\r\n";
}

class Streams : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::vector<Route> routes = {
        Route{"/ticks", [this](Request&, Reply& rp) { Stream(rp, &Streams::Ticks); }, false, {}},
        Route{"/quiet", [this](Request&, Reply& rp) { Stream(rp, &Streams::Quiet); }, false, {}},
        Route{"/flood", [this](Request&, Reply& rp) { Stream(rp, &Streams::Flood); }, false, {}},
        Route{"/plain", [](Request&, Reply& rp) { rp.Write("plain"); }, false, {}},
    };
    Result<std::unique_ptr<Server>> started = Fail("not started");
    if (GetParam()) {
      auto created = CreateSelfSignedCertificate(dir_ / "cert.pem", dir_ / "key.pem", "localhost");
      ASSERT_TRUE(created.has_value()) << created.error().message;
      auto context = ServerTlsContext(dir_ / "cert.pem", dir_ / "key.pem");
      ASSERT_TRUE(context.has_value()) << context.error().message;
      Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, *context);
      ServerOptions options;
      options.secure = true;
      started = Server::Start(socket, std::move(routes), std::move(options));
    } else {
      Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
      started = Server::Start(socket, std::move(routes), {});
    }
    ASSERT_TRUE(started.has_value()) << started.error().message;
    server_ = std::move(*started);
    port_ = server_->Port();
  }

  RawConnection Connect() { return RawConnection(port_, GetParam()); }

  Producers producers_;
  std::unique_ptr<Server> server_;

 private:
  void Stream(Reply& reply, void (Streams::*body)(BodyStream&)) {
    reply.SetHeader("Content-Type", "text/plain");
    reply.StreamBody([this, body](BodyStream& stream) {
      producers_.Started();
      (this->*body)(stream);
      producers_.Ended();
    });
  }
  void Ticks(BodyStream& stream) {
    for (int i = 0; stream.Write("tick " + std::to_string(i) + "\n"); ++i) std::this_thread::sleep_for(20ms);
  }
  void Quiet(BodyStream& stream) {
    if (!stream.Write("hello\n")) return;
    while (!stream.Ended()) std::this_thread::sleep_for(20ms);
  }
  void Flood(BodyStream& stream) {
    const std::string block(64 * 1024, 'x');
    while (stream.Write(block)) {
    }
  }

  test::TempDir dir_{"tw-stream-test"};
  int port_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Listeners, Streams, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

struct FramingCase {
  std::string_view version;
  bool chunked;
};
constexpr FramingCase kFramings[] = {{"HTTP/1.1", true}, {"HTTP/1.0", false}};

// The head and the first chunks arrive while the producer still writes, framed in chunks where
// the client can read them (else to the end of the connection); a client that leaves ends it.
TEST_P(Streams, TheBodyArrivesAsItIsWrittenAndEndsWhenTheClientLeaves) {
  for (auto [version, chunked] : kFramings) {
    int before = producers_.EndedNow();
    RawConnection c = Connect();
    ASSERT_TRUE(c.Send(Get("/ticks", version)));
    std::string got = c.ReadUntil("tick 3\n", 10s);
    EXPECT_NE(got.find("tick 3\n"), std::string::npos) << version << ": " << got;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n") || got.starts_with("HTTP/1.0 200 OK\r\n")) << got;
    EXPECT_EQ(got.find("Content-Length"), std::string::npos) << version;
    EXPECT_EQ(got.find("Transfer-Encoding: chunked\r\n") != std::string::npos, chunked) << version;
    if (chunked) {
      EXPECT_NE(got.find("Connection: Close\r\n"), std::string::npos) << got;
      EXPECT_NE(got.find("\r\n7\r\ntick 1\n\r\n"), std::string::npos) << version << ": " << got;
    }
    EXPECT_EQ(producers_.EndedNow(), before) << version << ": the stream ended while the client read it";
    c.Close();
    EXPECT_TRUE(producers_.WaitEnded(before + 1)) << version << ": the producer outlived its client";
  }
}

// A producer with nothing to write still ends when the server stops, and so does the server.
TEST_P(Streams, StopEndsEveryStream) {
  std::vector<RawConnection> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Connect());
    ASSERT_TRUE(clients.back().Send(Get("/quiet")));
  }
  ASSERT_TRUE(producers_.WaitStarted(3));
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the server's stop waits for its streams";
  EXPECT_EQ(producers_.EndedNow(), 3);
  for (auto& c : clients) {
    std::string got = c.ReadAll(5000ms);
    EXPECT_NE(got.find("hello\n"), std::string::npos) << got;
  }
}

// Streams take workers, so only so many are served at once; one more is told when to come back,
// and ordinary requests are served all the while. A stream that ends makes room for the next.
TEST_P(Streams, BeyondTheBoundAStreamIsToldToComeBack) {
  std::vector<RawConnection> clients;
  for (int i = 0; i < kMaxStreams; ++i) {
    clients.push_back(Connect());
    ASSERT_TRUE(clients.back().Send(Get("/quiet")));
  }
  ASSERT_TRUE(producers_.WaitStarted(kMaxStreams));

  RawConnection extra = Connect();
  ASSERT_TRUE(extra.Send(Get("/quiet")));
  std::string refused = extra.ReadAll(5000ms);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
  EXPECT_NE(refused.find("Retry-After: " + std::to_string(kStreamsFullRetryAfter.count()) + "\r\n"), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("Tarnwell-Error: too-many-streams\r\n"), std::string::npos) << refused;

  RawConnection plain = Connect();
  ASSERT_TRUE(plain.Send("GET /plain HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  std::string answer = plain.ReadAll(5000ms);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;

  clients.front().Close();
  ASSERT_TRUE(producers_.WaitEnded(1));
  RawConnection next = Connect();
  ASSERT_TRUE(next.Send(Get("/quiet")));
  std::string admitted = next.ReadUntil("hello\n", 10s);
  EXPECT_TRUE(admitted.starts_with("HTTP/1.1 200 OK\r\n")) << admitted;
}

// A client that takes nothing of what is sent does not hold its worker for good.
TEST_P(Streams, AClientThatReadsNothingIsGivenUp) {
  RawConnection c = Connect();
  ASSERT_TRUE(c.Send(Get("/flood")));
  ASSERT_TRUE(producers_.WaitStarted(1));
  EXPECT_TRUE(producers_.WaitEnded(1, kStreamSendStall + 20s));
}

}  // namespace
}  // namespace tw::httpd
