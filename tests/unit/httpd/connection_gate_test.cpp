// The connection gate on both listeners: every request is framed by the same strict rules, a
// request is only ever read from where the one before it ended, and bodies in flight stay within
// their room on disk.

#include "httpd/internal/connection_gate.h"

#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpd/form.h"
#include "httpd/self_signed.h"
#include "httpd/server.h"
#include "httpd/spool_budget.h"
#include "httpd/tls.h"
#include "support/temp_dir.h"
#include "unit/httpd/raw_connection.h"
#include "util/log.h"

namespace tw::httpd {
namespace {

using test::CountResponses;
using test::RawConnection;

// The request that must never be served from inside another one's body.
const std::string kInner = "GET /printer/MARK HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// A last request that ends the connection, so that reading the answers never waits.
constexpr std::string_view kLast = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// A server of either kind whose routes change nothing but a list of the printers chosen.
class Gate : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Start({}); }

  void Start(ServerOptions options) {
    server_.reset();
    std::vector<Route> routes = {
        Route{"/printer/", [this](Request& rq, Reply& rp) { Choose(rq, rp); }, false, {}},
        Route{"/refuse", [](Request&, Reply& rp) { rp.Error("Forbidden", 403); }, false, {}},
        Route{"/echo", Echo, false, {}},
        Route{"/half", ReadsHalf, false, {}},
        Route{"/form", ReadsForm, false, {}},
        Route{"/dir/", [](Request&, Reply& rp) { rp.Write("dir"); }, false, {}},
    };
    Result<std::unique_ptr<Server>> started = Fail("not started");
    if (Tls()) {
      auto created = CreateSelfSignedCertificate(dir_ / "cert.pem", dir_ / "key.pem", "localhost");
      ASSERT_TRUE(created.has_value()) << created.error().message;
      auto context = ServerTlsContext(dir_ / "cert.pem", dir_ / "key.pem");
      ASSERT_TRUE(context.has_value()) << context.error().message;
      Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, *context);
      options.secure = true;
      started = Server::Start(socket, std::move(routes), std::move(options));
    } else {
      Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
      started = Server::Start(socket, std::move(routes), std::move(options));
    }
    ASSERT_TRUE(started.has_value()) << started.error().message;
    server_ = std::move(*started);
  }

  bool Tls() const { return GetParam(); }
  RawConnection Connect() { return RawConnection(server_->Port(), Tls()); }
  // Sends `bytes` on one connection and returns all that came back.
  std::string Exchange(std::string_view bytes) {
    RawConnection c = Connect();
    c.Send(bytes);
    return c.ReadAll();
  }
  std::vector<std::string> Chosen() {
    std::lock_guard lock(mu_);
    return chosen_;
  }

 private:
  void Choose(Request& rq, Reply& rp) {
    std::lock_guard lock(mu_);
    chosen_.push_back(rq.Path());
    rp.Redirect(rq, "/", 302);
  }
  static void Echo(Request& rq, Reply& rp) {
    std::string body(std::istreambuf_iterator<char>(rq.Body()), {});
    rp.SetHeader("Content-Type", "text/plain");
    rp.Write("[" + body + "]");
  }
  static void ReadsHalf(Request& rq, Reply& rp) {
    char some[8];
    rq.Body().read(some, sizeof some);
    rp.Write("read some");
  }
  static void ReadsForm(Request& rq, Reply& rp) {
    Form form = Form::Read(rq);
    rp.Write("fields " + std::to_string(form.BodyFields().size()));
  }

  test::TempDir dir_{"tw-gate-test"};
  std::unique_ptr<Server> server_;
  std::mutex mu_;
  std::vector<std::string> chosen_;
};

INSTANTIATE_TEST_SUITE_P(Listeners, Gate, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

std::string WithLength(std::string_view head, std::string_view body) {
  return std::string(head) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string Hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

// Whatever the route does with the body (nothing, a part, a refusal before it), the bytes of the
// body are never read as a request of their own; the request after it is.
TEST_P(Gate, ABodyIsNeverReadAsTheNextRequest) {
  ASSERT_EQ(CountResponses(Exchange(kInner + std::string(kLast))), 2);  // the mark shows when it is a request
  ASSERT_EQ(Chosen(), std::vector<std::string>{"/printer/MARK"});
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string_view what;
    std::string request;
    bool connectionGoesOn;
  } cases[] = {
      {"a refusal that reads nothing",
       WithLength("POST /refuse HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n", kInner), true},
      {"a GET with a body", WithLength("GET /refuse HTTP/1.1\r\n" + host, kInner), true},
      {"a HEAD with a body", WithLength("HEAD /refuse HTTP/1.1\r\n" + host, kInner), true},
      {"no such page", WithLength("POST /nowhere HTTP/1.1\r\n" + host, kInner), true},
      {"OPTIONS *", WithLength("OPTIONS * HTTP/1.1\r\n" + host, kInner), true},
      {"a redirect", WithLength("POST /dir HTTP/1.1\r\n" + host, kInner), true},
      {"a route that reads a part", WithLength("POST /half HTTP/1.1\r\n" + host, kInner), true},
      {"a client that waits for 100 Continue",
       WithLength("POST /refuse HTTP/1.1\r\n" + host + "Expect: 100-continue\r\n", kInner), true},
      {"chunks nobody reads",
       "POST /refuse HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + Hex(kInner.size()) + "\r\n" +
           kInner + "\r\n0\r\n\r\n",
       true},
      {"a bad target", WithLength("GET /%zz HTTP/1.1\r\n" + host, kInner), false},
  };
  for (const Case& c : cases) {
    std::string answer = Exchange(c.request + std::string(kLast));
    EXPECT_EQ(answer.find("302 Found"), std::string::npos) << c.what << "\n" << answer;
    EXPECT_EQ(CountResponses(answer) - (answer.find("100 Continue") != std::string::npos), c.connectionGoesOn ? 2 : 1)
        << c.what << "\n"
        << answer;
  }
  EXPECT_EQ(Chosen(), std::vector<std::string>{"/printer/MARK"});
}

// A head that leaves the end of its body in doubt is refused and its connection closed: a proxy in
// front could have taken the body's end elsewhere.
TEST_P(Gate, FramingInDoubtIsRefusedAndEndsTheConnection) {
  const std::string post = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string n = std::to_string(kInner.size());
  struct Case {
    std::string_view what;
    std::string fields;
  } cases[] = {
      {"two lengths", "Content-Length: " + n + "\r\nContent-Length: 5\r\n"},
      {"two lengths in one field", "Content-Length: " + n + ", 5\r\n"},
      {"a signed length", "Content-Length: +" + n + "\r\n"},
      {"a length that is no number", "Content-Length: 0x10\r\n"},
      {"chunks and a length", "Transfer-Encoding: chunked\r\nContent-Length: " + n + "\r\n"},
      {"a coding other than chunked", "Transfer-Encoding: identity\r\nContent-Length: " + n + "\r\n"},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
      {"blanks before a colon", "Content-Length : " + n + "\r\n"},
      {"a folded field", "Content-Length: " + n + "\r\n 5\r\n"},
  };
  log::Capture quiet;
  for (const Case& c : cases) {
    std::string answer = Exchange(post + c.fields + "\r\n" + kInner + std::string(kLast));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.what << "\n" << answer;
    EXPECT_EQ(CountResponses(answer), 1) << c.what << "\n" << answer;
  }
  EXPECT_TRUE(Chosen().empty());
  EXPECT_NE(Exchange(post + "Content-Length:  3 \r\n\r\nabc" + std::string(kLast)).find("[abc]"), std::string::npos);
}

// Waits until `budget` holds at least `bytes`.
bool HoldsAtLeast(const SpoolBudget& budget, std::int64_t bytes) {
  for (int i = 0; i < 500 && budget.InUse() < bytes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return budget.InUse() >= bytes;
}

// The temporary files of bodies in flight share one room: a body that would go past it is
// refused for now (503, with Retry-After) instead of filling the disk, whether the gate holds it
// or a form spills it.
TEST_P(Gate, BodiesBeyondTheSpoolsRoomWaitTheirTurn) {
  auto spool = std::make_shared<SpoolBudget>(std::int64_t{16} << 20);
  ServerOptions options;
  options.spool = spool;
  Start(std::move(options));
  constexpr std::int64_t kBody = std::int64_t{10} << 20;
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  log::Capture logged;

  // One body on its way holds its room from its head on...
  RawConnection first = Connect();
  ASSERT_TRUE(first.Send(head + std::string(1024, 'a')));
  ASSERT_TRUE(HoldsAtLeast(*spool, kBody));
  // ...so the next finds none, and hears so before sending its body.
  std::string refused = Exchange(head);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
  EXPECT_NE(refused.find("Retry-After: 5\r\n"), std::string::npos) << refused;
  ASSERT_TRUE(first.Send(std::string(kBody - 1024, 'a') + std::string(kLast)));
  std::string done = first.ReadAll();
  EXPECT_TRUE(done.starts_with("HTTP/1.1 200 OK\r\n")) << done.substr(0, 200);
  EXPECT_EQ(CountResponses(done), 2);

  // An upload that a form spills to a file of its own needs room a second time.
  const std::string upload(std::int64_t{11} << 20, 'u');
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" + upload + "\r\n--XyZ--\r\n";
  std::string spilled = Exchange(WithLength(
      "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n", multipart));
  EXPECT_TRUE(spilled.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << spilled.substr(0, 200);
  EXPECT_EQ(logged.Messages().size(), 2u);
  for (const std::string& line : logged.Messages()) EXPECT_NE(line.find("refused with 503"), std::string::npos) << line;

  // Everything given back, a body that fits goes through.
  for (int i = 0; i < 500 && spool->InUse() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(spool->InUse(), 0);
  std::string fits =
      Exchange(WithLength("POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                          "boundary=XyZ\r\nConnection: close\r\n",
                          "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n--XyZ--\r\n"));
  EXPECT_NE(fits.find("fields 1"), std::string::npos) << fits;
}

}  // namespace
}  // namespace tw::httpd
