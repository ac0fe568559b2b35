// The server with a route table of its own: what it does with any handler's reply.

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "httpd/server.h"
#include "support/http_client.h"
#include "util/log.h"

namespace tw::httpd {
namespace {

using test::Http;
using test::HttpResponse;

class ServerTest : public ::testing::Test {
 protected:
  void Serve(std::vector<Route> routes, ServerOptions options = {}) {
    server.reset();
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto started = Server::Start(socket, std::move(routes), std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().message;
    server = std::move(*started);
  }
  int Port() const { return server->Port(); }
  std::string URL(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + std::string(target);
  }
  HttpResponse Request(std::string_view method, std::string_view target) {
    auto r = Http(test::HttpRequest(std::string(method), URL(target)));
    EXPECT_TRUE(r.has_value()) << method << " " << target;
    return r.value_or(HttpResponse{});
  }

  std::unique_ptr<Server> server;
};

void WritesHtml(Request&, Reply& reply) { reply.Write("<!DOCTYPE html><html><body>hi</body></html>"); }
void WritesPng(Request&, Reply& reply) { reply.Write(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)); }
void WritesNothing(Request&, Reply& reply) { reply.SetStatus(200); }
void WritesTyped(Request&, Reply& reply) {
  reply.SetHeader("Content-Type", "application/json");
  reply.Write("<html>");
}
void ThrowsStd(Request&, Reply& reply) {
  reply.Write("half a page");
  throw std::runtime_error("template: layout.html: bad");
}
void ThrowsPoco(Request&, Reply&) { throw Poco::FileNotFoundException("missing.html"); }

const std::vector<Route> kTestRoutes = {
    Route{"/html", WritesHtml, false, {}},   Route{"/png", WritesPng, false, {}},
    Route{"/empty", WritesNothing, false, {}}, Route{"/typed", WritesTyped, false, {}},
    Route{"/throws", ThrowsStd, false, {}}, Route{"/throws-poco", ThrowsPoco, false, {}},
};

void EchoesHeaderValue(Request& request, Reply& reply) {
  // Percent-decoded once by the router: "%0D%0A" arrives as CR LF.
  reply.SetHeader("X-Echo", request.Path().substr(std::string_view("/echo/").size()));
  reply.Write("echoed");
}

const std::vector<Route> kEchoRoutes = {Route{"/echo/", EchoesHeaderValue, false, {}}};

// Whatever lets input into a header, the server never sends a line break or NUL in it.
TEST_F(ServerTest, AHeaderValueWithALineBreakOrNulIsNeverSent) {
  Serve(kEchoRoutes);
  log::Capture logged;
  for (std::string_view value :
       {"a%0D%0ASet-Cookie:%20x=1", "a%0ASet-Cookie:%20x=1", "a%0DSet-Cookie:%20x=1", "a%00b"}) {
    std::string answer =
        test::RawExchange(Port(), "GET /echo/" + std::string(value) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << value << "\n" << answer;
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("echoed"), std::string::npos) << answer;
  }
  EXPECT_EQ(logged.Messages().size(), 4u);
  EXPECT_EQ(Request("GET", "/echo/plain%20text").Header("X-Echo"), "plain text");
}

TEST_F(ServerTest, RepliesWithoutContentTypeGetTheSniffedType) {
  Serve(kTestRoutes);
  struct Case {
    std::string_view target;
    std::optional<std::string_view> type;
  } cases[] = {
      {"/html", "text/html; charset=utf-8"},
      {"/png", "image/png"},
      {"/empty", std::nullopt},
      {"/typed", "application/json"},
  };
  for (auto [target, type] : cases) {
    HttpResponse r = Request("GET", target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.Header("Content-Type"), type ? std::optional<std::string>(*type) : std::nullopt) << target;
  }
  EXPECT_EQ(Request("GET", "/nothing-here").status, 404);
}

TEST_F(ServerTest, AFailingHandlerIsLoggedAndItsConnectionClosedWithoutAReply) {
  Serve(kTestRoutes);
  for (std::string_view target : {"/throws", "/throws-poco"}) {
    log::Capture capture;
    std::string answer =
        test::RawExchange(Port(), "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer, "") << target;
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u) << target;
    EXPECT_TRUE(messages[0].starts_with("http: panic serving 127.0.0.1:")) << messages[0];
    EXPECT_NE(messages[0].find(target == "/throws" ? "template: layout.html: bad" : "missing.html"), std::string::npos)
        << messages[0];
  }
  EXPECT_EQ(Request("GET", "/html").status, 200);  // the server goes on serving
}


// The guard stands before guarded routes only, after the route's headers; the failure hook
// replaces the log line.
TEST_F(ServerTest, TheGuardAndTheFailureHookAreTheApplications) {
  int guarded = 0;
  std::vector<std::string> failures;
  ServerOptions options;
  options.guard = [&](const Route& route, class Request&, Reply& reply) {
    ++guarded;
    if (route.pattern == "/closed") {
      reply.Error("Go away", 403);
      return false;
    }
    return true;
  };
  options.onHandlerFailure = [&](const class Request&, std::string_view what) { failures.emplace_back(what); };
  Serve({Route{"/closed", WritesHtml, true, [](Reply& r) { r.SetHeader("X-Set", "yes"); }},
         Route{"/open", WritesHtml, false, {}}, Route{"/throws", ThrowsStd, false, {}}},
        std::move(options));
  HttpResponse closed = Request("GET", "/closed");
  EXPECT_EQ(closed.status, 403);
  EXPECT_EQ(closed.Header("X-Set"), "yes");
  EXPECT_EQ(Request("GET", "/open").status, 200);
  EXPECT_EQ(guarded, 1);
  log::Capture quiet;
  EXPECT_EQ(test::RawExchange(Port(), "GET /throws HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "");
  EXPECT_EQ(failures, std::vector<std::string>{"template: layout.html: bad"});
  EXPECT_TRUE(quiet.Messages().empty());
}

// Only the names it is given, besides addresses and localhost.
TEST_F(ServerTest, RefusesHostsItIsNotGiven) {
  ServerOptions options;
  options.hostNames = {"labels.example"};
  Serve({Route{"/", WritesHtml, false, {}}}, std::move(options));
  for (auto [host, status] : {std::pair{"labels.example", 200}, {"127.0.0.1", 200}, {"rebind.example", 403}}) {
    std::string answer = test::RawExchange(
        Port(), "GET / HTTP/1.1\r\nHost: " + std::string(host) + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(status))) << host << "\n" << answer;
  }
}

}  // namespace
}  // namespace tw::httpd
