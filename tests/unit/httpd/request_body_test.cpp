// Request bodies as handlers read them: chunked framing decoded exactly (the next request on the
// connection still parses), framing errors answered 400, bodies over the limit answered 413.

#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <vector>
#include <istream>
#include <iterator>

#include "support/http_client.h"
#include "httpd/limits.h"
#include "httpd/router.h"
#include "httpd/server.h"

namespace tw::httpd {
namespace {

void EchoBody(Request& request, Reply& reply) {
  std::string body(std::istreambuf_iterator<char>(request.Body()), {});
  reply.SetHeader("Content-Type", "text/plain");
  reply.Write("[" + body + "]");
}

const std::vector<Route> kEchoRoutes{Route{"/echo", EchoBody, false, {}}};

class RequestBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto started = Server::Start(socket, kEchoRoutes, ServerOptions{});
    ASSERT_TRUE(started.has_value()) << started.error().message;
    server_ = std::move(*started);
  }
  std::string Exchange(std::string_view bytes) { return test::RawExchange(server_->Port(), bytes); }

  std::unique_ptr<Server> server_;
};

constexpr std::string_view kChunkedHead = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr std::string_view kNext = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

TEST_F(RequestBodyTest, ChunkedBodiesAreReadExactlyAndTheConnectionGoesOn) {
  struct Case {
    std::string_view wire, body;
  } cases[] = {
      {"5\r\nlabel\r\n0\r\n\r\n", "label"},
      {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
      {"A;name=value\r\n0123456789\r\n0\r\n\r\n", "0123456789"},  // extension, capital hex digit
      {"3 \r\nabc\r\n0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n", "abc"},  // blank after the size, trailer fields
      {"3\nabc\n0\n\n", "abc"},                                   // bare line feeds
      {"0\r\n\r\n", ""},
  };
  for (auto [wire, body] : cases) {
    std::string answer = Exchange(std::string(kChunkedHead) + std::string(wire) + std::string(kNext));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << wire << "\n" << answer;
    EXPECT_NE(answer.find("[" + std::string(body) + "]"), std::string::npos) << wire << "\n" << answer;
    auto second = answer.find("HTTP/1.1 200 OK\r\n", 1);
    EXPECT_NE(second, std::string::npos) << "the request after the body: " << wire << "\n" << answer;
    EXPECT_NE(answer.find("[]", second == std::string::npos ? 0 : second), std::string::npos) << wire;
  }
}

TEST_F(RequestBodyTest, BrokenChunkedFramingIsABadRequest) {
  for (const std::string& wire : std::initializer_list<std::string>{
           "zz\r\nabc\r\n0\r\n\r\n",                                // size not hexadecimal
           "\r\nabc\r\n0\r\n\r\n",                                  // no size at all
           "-3\r\nabc\r\n0\r\n\r\n",                                // negative size
           "1000000000000000\r\nabc\r\n0\r\n\r\n",                  // more digits than any size
           "3\r\nabcdef\r\n0\r\n\r\n",                              // chunk longer than its size
           "3;" + std::string(5000, 'x') + "\r\nabc\r\n0\r\n\r\n",  // size line without end
       }) {
    std::string answer = Exchange(std::string(kChunkedHead) + wire);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << wire << "\n" << answer;
    EXPECT_EQ(answer.find("[abc"), std::string::npos) << "the handler's reply was replaced: " << wire;
  }
}

TEST_F(RequestBodyTest, BodiesOverTheLimitAre413WithoutBeingRead) {
  const std::string overLimit = std::to_string(kMaxRequestBody + 1);
  char hexSize[32];
  std::snprintf(hexSize, sizeof hexSize, "%llx", static_cast<unsigned long long>(kMaxRequestBody + 1));
  for (const std::string& request : {
           "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + overLimit + "\r\n\r\nabc",
           std::string(kChunkedHead) + "3\r\nabc\r\n" + hexSize + "\r\nabc",
       }) {
    std::string answer = Exchange(request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 Request Entity Too Large\r\n")) << request << "\n" << answer;
    EXPECT_NE(answer.find("Connection: Close"), std::string::npos) << answer;
  }
  EXPECT_TRUE(Exchange("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc")
                  .starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace tw::httpd
