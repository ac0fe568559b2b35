// The route table served by a real server on a loopback port, talked to over HTTP.

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "configuration/config.h"
#include "support/http_client.h"
#include "util/log.h"
#include "httpd/router.h"
#include "httpd/server.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

using test::Get;
using test::Http;
using test::HttpResponse;

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.SetPort("8080");
    config.SetPrinter("zebra");
    Config = &config;
    Serve(Routes());
  }
  void TearDown() override {
    server.reset();
    Config = nullptr;
  }
  void Serve(std::span<const Route> routes) {
    server.reset();
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto started = Server::Start(socket, false, routes);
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

  configuration::Config config;
  std::unique_ptr<Server> server;
};

TEST_F(RoutesTest, RedirectsUncleanPathsAndPrefixesWithoutTheirSlash) {
  struct Case {
    std::string_view target, location;
  } cases[] = {
      {"/printer", "/printer/"},
      {"/static", "/static/"},
      {"/a/../info", "/info"},
      {"//info", "/info"},
      {"/./heartbeat?x=1&y=2", "/heartbeat?x=1&y=2"},
      {"/printer/../printer", "/printer/"},
      {"/%2e%2e/printers", "/printers"},
      {"/printer/Zebra%20ZP450/./", "/printer/Zebra%20ZP450/"},
      {"/static?v=3", "/static/?v=3"},
  };
  for (auto [target, location] : cases) {
    HttpResponse get = Request("GET", target);
    EXPECT_EQ(get.status, 301) << target;
    EXPECT_EQ(get.Header("Location"), location) << target;
    std::string href(location);
    if (auto amp = href.find('&'); amp != std::string::npos) href.replace(amp, 1, "&amp;");
    EXPECT_EQ(get.body, "<a href=\"" + href + "\">Moved Permanently</a>.\n\n") << target;
    HttpResponse post = Request("POST", target);
    EXPECT_EQ(post.status, 301) << target;
    EXPECT_EQ(post.Header("Location"), location) << target;
    EXPECT_EQ(post.body, "") << target;
  }
}

TEST_F(RoutesTest, RefusesMalformedRequestTargetsWith400) {
  for (std::string_view target : {"/%zz", "/printer/%4", "/%", "/info%g1"}) {
    HttpResponse r = Request("GET", target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.body, "400 Bad Request") << target;
  }
  struct Raw {
    std::string_view request;
    std::string_view statusLine;
  } raws[] = {
      {"GET /a b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"G(T / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
  };
  for (auto [request, statusLine] : raws) {
    std::string answer = test::RawExchange(Port(), request);
    EXPECT_TRUE(answer.starts_with(statusLine)) << request << "\n" << answer;
  }
}

// Which route answered shows in the headers its table entry sets before the handler runs.
TEST_F(RoutesTest, EachPathReachesItsRouteWithItsHeaderSet) {
  constexpr std::string_view kMethods = "PUT, POST, GET, OPTIONS, HEAD";
  struct Case {
    std::string_view target;
    bool allowOrigin, fullSet;
  } cases[] = {
      {"/", true, true},
      {"/favicon.ico", true, true},  // no route names it: home
      {"/printersx", true, true},    // exact patterns match only themselves
      {"/info/", true, true},
      {"/printers", true, true},
      {"/status", true, true},
      {"/jobs/x", true, true},
      {"/info", true, false},
      {"/config", false, false},  // only its own pages use it
      {"/test", true, false},
      {"/heartbeat", false, false},
      {"/login", false, false},
      {"/static/css/style.css", false, false},
      {"/printer/Zebra%20ZP450", false, false},
  };
  for (auto [target, allowOrigin, fullSet] : cases) {
    for (std::string_view method : {"GET", "OPTIONS"}) {
      HttpResponse r = Request(method, target);
      EXPECT_EQ(r.Header("Access-Control-Allow-Origin").has_value(), allowOrigin) << method << " " << target;
      EXPECT_EQ(r.Header("Access-Control-Allow-Methods").value_or(""), fullSet ? kMethods : "")
          << method << " " << target;
      EXPECT_EQ(r.Header("Access-Control-Allow-Private-Network").value_or(""), fullSet ? "true" : "")
          << method << " " << target;
    }
  }
}

TEST_F(RoutesTest, HeartbeatAnswersTheFixedLabelsWithASniffedType) {
  log::Capture capture;
  for (std::string_view method : {"GET", "POST", "PUT"}) {
    auto r = Http(test::HttpRequest(std::string(method), URL("/heartbeat"), method == "GET" ? "" : "{\"a\":1}"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"labels": ["foo", "fldD"]})");
    EXPECT_EQ(r->body.size(), 27u);
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  }
  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0], "heart beat post back");
  EXPECT_EQ(messages[1], "");
  EXPECT_EQ(messages[3], "{\"a\":1}");

  // A POST that declares no length has no body; the connection goes on to the next request.
  std::string answer = test::RawExchange(Port(),
                                         "POST /heartbeat HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                         "GET /heartbeat HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n", 10), std::string::npos) << answer;
}

TEST_F(RoutesTest, GuardSendsGuardedRoutesToLoginWithTheirHeaders) {
  config.Username = "packer";
  struct Case {
    std::string_view method, target;
    bool guarded;
  } cases[] = {
      {"GET", "/", true},          {"POST", "/", true},           {"OPTIONS", "/", true},
      {"GET", "/anything", true},  {"GET", "/printers", true},    {"GET", "/printer/Zebra", true},
      {"GET", "/config", true},    {"POST", "/config", true},     {"GET", "/heartbeat", false},
      {"GET", "/info", false},     {"GET", "/test", false},       {"GET", "/static/x.css", false},
      {"GET", "/login", false},    {"POST", "/packlist", true},   {"GET", "/shutdown", true},
      {"GET", "/status", true},    {"GET", "/jobs/1", true},      {"POST", "/default-printer", true},
  };
  for (auto [method, target, guarded] : cases) {
    HttpResponse r = Request(method, target);
    EXPECT_EQ(r.status == 302, guarded) << method << " " << target << " " << r.status;
    if (guarded) {
      EXPECT_EQ(r.Header("Location"), "/login") << method << " " << target;
    }
  }

  // The guard comes after the header set, so the redirect carries all of set A.
  HttpResponse printers = Request("GET", "/printers");
  EXPECT_EQ(printers.status, 302);
  EXPECT_EQ(printers.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(printers.Header("Content-Type"), "application/json");
  EXPECT_EQ(printers.Header("Access-Control-Allow-Methods"), "PUT, POST, GET, OPTIONS, HEAD");
  EXPECT_EQ(printers.Header("Access-Control-Allow-Headers"),
            "Content-Type, Access-Control-Allow-Headers, Authorization, X-Requested-With, Accept");
  EXPECT_EQ(printers.Header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(printers.body, "");

  config.Username = "";
  EXPECT_NE(Request("GET", "/printers").status, 302);
}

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

constexpr std::array kTestRoutes = {
    Route{"/html", WritesHtml},   Route{"/png", WritesPng},    Route{"/empty", WritesNothing},
    Route{"/typed", WritesTyped}, Route{"/throws", ThrowsStd}, Route{"/throws-poco", ThrowsPoco},
};

void EchoesHeaderValue(Request& request, Reply& reply) {
  // Percent-decoded once by the router: "%0D%0A" arrives as CR LF.
  reply.SetHeader("X-Echo", request.Path().substr(std::string_view("/echo/").size()));
  reply.Write("echoed");
}

constexpr std::array kEchoRoutes = {Route{"/echo/", EchoesHeaderValue}};

// Whatever lets input into a header, the server never sends a line break or NUL in it.
TEST_F(RoutesTest, AHeaderValueWithALineBreakOrNulIsNeverSent) {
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

TEST_F(RoutesTest, RepliesWithoutContentTypeGetTheSniffedType) {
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

TEST_F(RoutesTest, AFailingHandlerIsLoggedAndItsConnectionClosedWithoutAReply) {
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

TEST(ServerURL, NamesTheHttpsAddressWhenSslIsOnAndLocalhostForAnEmptyHost) {
  configuration::Config config;
  config.SetPort("8080");
  config.SecurePort = "8443";
  Config = &config;
  struct Case {
    std::string host;
    bool ssl;
    std::string_view url;
  } cases[] = {
      {"", false, "http://localhost:8080"},
      {"", true, "https://localhost:8443"},
      {"10.0.0.5", false, "http://10.0.0.5:8080"},
      {"station.local", true, "https://station.local:8443"},
  };
  for (const auto& c : cases) {
    config.Host = c.host;
    config.UseSSL = c.ssl;
    EXPECT_EQ(getServerURL(), c.url);
  }
  Config = nullptr;
}

}  // namespace
}  // namespace tw::webserver
