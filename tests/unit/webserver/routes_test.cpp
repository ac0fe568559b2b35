// The route table served by a real server on a loopback port, talked to over HTTP.

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>


#include "configuration/config.h"
#include "support/http_client.h"
#include "util/log.h"
#include "embed/file_tree.h"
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
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto started = httpd::Server::Start(socket, Routes(site), ServerOptionsFor(site, false));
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
  Site site{config, embed::Content()};
  std::unique_ptr<httpd::Server> server;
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
      {"/jobs", true, true},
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
      EXPECT_EQ(r.Header("Tarnwell-Error"), "not-logged-in") << method << " " << target;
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

TEST(ServiceURL, NamesTheHttpsAddressWhenSslIsOnAndLocalhostForAnEmptyHost) {
  configuration::Config config;
  config.SetPort("8080");
  config.SecurePort = "8443";
  struct Case {
    std::string host;
    bool ssl;
    std::string_view url;
  } cases[] = {
      {"", false, "http://localhost:8080"},
      {"", true, "https://localhost:8443"},
      {"10.0.0.5", false, "http://10.0.0.5:8080"},
      {"station.local", true, "https://station.local:8443"},
      {"::1", false, "http://[::1]:8080"},
  };
  for (const auto& c : cases) {
    config.Host = c.host;
    config.UseSSL = c.ssl;
    EXPECT_EQ(ServiceURL(config, true), c.url);
  }
  config.UseSSL = true;
  EXPECT_EQ(ServiceURL(config, false), "http://[::1]:8080");  // the pages' own address stays plain HTTP
}

}  // namespace
}  // namespace tw::webserver
