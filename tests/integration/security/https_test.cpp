// The HTTPS listener of the real binary against clients that abuse it: requests hidden in bodies,
// and bodies trickled in to tie up the service; and the honest slow client that must still get
// through.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "unit/httpd/raw_connection.h"

namespace tw {
namespace {
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The binary in a folder of its own, serving HTTPS on a port of its own beside plain HTTP.
class RunningTls {
 public:
  RunningTls() {
    test::WriteFile(dir / "config.json", R"({"host":"127.0.0.1","port":"0","open_browser":false,"use_ssl":true,)"
                                         R"("printer":"before","secure_port":")" +
                                             std::to_string(port) + R"("})");
    service = std::make_unique<test::ServiceProcess>(dir.path());
    up = service->WaitForBanner().has_value() && test::WaitForPort(port);
  }
  std::string URL(std::string_view target) const {
    return "https://127.0.0.1:" + std::to_string(port) + std::string(target);
  }
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  // Sends `bytes` on one TLS connection and returns all that came back.
  std::string Exchange(std::string_view bytes) const {
    test::RawConnection c(port, true);
    c.Send(bytes);
    return c.ReadAll(5000ms);
  }

  test::TempDir dir{"tw-security-https"};
  int port = test::FreePort();
  std::unique_ptr<test::ServiceProcess> service;
  bool up = false;
};

// Each kind of request a page of another site can make a browser send with a body of its choice,
// and a few more: whatever the route answers (a refusal, 404, 405, a preflight, a page), the
// body's bytes are never served as a request of their own.
TEST(HttpsFraming, ARequestInsideABodyIsNeverServed) {
  RunningTls tw;
  ASSERT_TRUE(tw.up) << tw.service->Output();
  const std::string inner = "GET /printer/MARK HTTP/1.1\r\n" + tw.Host() + "\r\n";
  const std::string last = "GET /info HTTP/1.1\r\n" + tw.Host() + "Connection: close\r\n\r\n";
  const std::string plain = "Content-Type: text/plain\r\nContent-Length: " + std::to_string(inner.size()) + "\r\n";
  const std::string evil = "Origin: https://evil.example\r\n";
  const std::string outer[] = {
      "POST /config HTTP/1.1\r\n" + evil,                          // 403
      "GET /shutdown HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n",  // 403
      "GET /printer/x HTTP/1.1\r\n" + evil,                        // 403
      "POST /default-printer HTTP/1.1\r\n" + evil,                 // 403
      "POST /login HTTP/1.1\r\n" + evil,
      "GET /default-printer HTTP/1.1\r\n",  // 405
      "OPTIONS /packlist HTTP/1.1\r\n" + evil + "Access-Control-Request-Method: POST\r\n",
      "OPTIONS * HTTP/1.1\r\n",
      "GET /info HTTP/1.1\r\n",
      "POST / HTTP/1.1\r\n" + evil,  // a label that isn't one
      "POST /packlist HTTP/1.1\r\n" + evil,
      "HEAD / HTTP/1.1\r\n",
      "GET /static/nothing-here.css HTTP/1.1\r\n",  // 404
      "GET /static HTTP/1.1\r\n",                   // 301
      "GET /jobs/unknown HTTP/1.1\r\n",
      "POST /heartbeat HTTP/1.1\r\n",
      "GET /%zz HTTP/1.1\r\n",  // 400
  };
  for (const std::string& head : outer) {
    // The outer request's answer, then the last one's (unless the outer answer closed the
    // connection): a third would be the hidden request's.
    std::string answer = tw.Exchange(head + tw.Host() + plain + "\r\n" + inner + last);
    int answers = test::CountResponses(answer);
    EXPECT_TRUE(answers == 1 || answers == 2) << head << answer;
  }
  EXPECT_TRUE(tw.service->Running());
  EXPECT_THAT(tw.service->Log(), Not(HasSubstr("Set printer to: MARK")));
  EXPECT_THAT(test::ReadFile(tw.dir / "config.json"), Not(HasSubstr("MARK")));

  // The same request on its own does what it says: the test would see it.
  std::string alone = tw.Exchange(inner + last);
  EXPECT_EQ(test::CountResponses(alone), 2) << alone;
  EXPECT_THAT(tw.service->Log(), HasSubstr("Set printer to: MARK"));
}

// A pacer that sends a body in slices, one slice per period, until told to stop or done.
void Trickle(test::RawConnection& c, std::size_t total, std::size_t slice, std::chrono::milliseconds period,
             const std::atomic<bool>& stop) {
  auto next = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < total && !stop; sent += slice) {
    if (!c.Send(std::string(std::min(slice, total - sent), 'x'))) return;
    next += period;
    std::this_thread::sleep_until(next);
  }
}

// Clients trickling bodies hold a connection each, not a worker: the service goes on answering.
TEST(HttpsSlowBodies, ManySlowUploadsLeaveTheServiceAnswering) {
  RunningTls tw;
  ASSERT_TRUE(tw.up) << tw.service->Output();
  constexpr int kSlow = 128;
  constexpr std::size_t kBody = 1'000'000;
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kSlow; ++i) {
    clients.emplace_back([&] {
      test::RawConnection c(tw.port, true);
      // A form to the print route, which reads its body: where a worker read bodies itself, each
      // of these held one.
      c.Send("POST / HTTP/1.1\r\n" + tw.Host() + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(kBody) + "\r\n\r\n");
      ++started;
      Trickle(c, kBody, 1024, 100ms, stop);  // 10 KB/s: above the minimum rate, so never cut off
    });
  }
  for (int i = 0; i < 300 && started < kSlow; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(started.load(), kSlow);
  std::this_thread::sleep_for(2s);  // every one of them well into its body

  for (int i = 0; i < 3; ++i) {
    test::HttpRequest info("GET", tw.URL("/info"));
    info.timeout = 2000ms;
    auto answer = test::Http(info);
    EXPECT_TRUE(answer.has_value()) << "HTTPS /info gave no answer within 2 s beside " << kSlow << " slow uploads";
    if (!answer) break;
    EXPECT_EQ(answer->status, 200);
  }
  // The service ends the slow ones, so that the clients' threads end too.
  tw.service->Kill();
  stop = true;
  for (auto& t : clients) t.join();
}

// The minimum rate is an average over the body as it arrives: an upload at 6 KB/s is never cut
// off, however long it takes.
TEST(HttpsSlowBodies, AnHonestSlowUploadCompletes) {
  RunningTls tw;
  ASSERT_TRUE(tw.up) << tw.service->Output();
  constexpr std::size_t kBody = 96 * 1024;  // 16 s at 6 KB/s, past the grace period of 10 s
  test::RawConnection c(tw.port, true);
  // A form without a label to the print route, which reads the whole body before it answers.
  ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\n" + tw.Host() +
                     "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(kBody) + "\r\n\r\n"));
  std::atomic<bool> stop{false};
  Trickle(c, kBody, 1024, std::chrono::milliseconds(1000 / 6), stop);
  std::string answer = c.ReadAll(5000ms);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << "no answer";
  EXPECT_FALSE(answer.starts_with("HTTP/1.1 408")) << answer;
  EXPECT_THAT(tw.service->Log(), Not(HasSubstr("arrived at under")));
}

}  // namespace
}  // namespace tw
