#pragma once
// HTTP(S) requests from tests, through libcurl: any method, headers and body; the answer's
// status, headers (in order, as sent) and body. Redirects are not followed unless asked.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  HttpRequest(std::string method, std::string url, std::string body = {})
      : method(std::move(method)), url(std::move(url)), body(std::move(body)) {}

  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  bool followRedirects = false;
  // Sends the path exactly as written ("/a/../b", "//x") instead of letting curl tidy it.
  bool pathAsIs = true;
  // Accepts any server certificate (the tests' own self-signed ones).
  bool insecure = true;
  std::chrono::milliseconds timeout{20000};
};

struct HttpResponse {
  long status = 0;
  HeaderList headers;
  std::string body;

  // The first value of a header, names compared without case; nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

// Performs the request; nullopt (with `error` filled when given) when no answer came back, for
// example when the server closed the connection without replying.
std::optional<HttpResponse> Http(const HttpRequest& request, std::string* error = nullptr);

// Shorthands that fail the calling test when there is no answer.
HttpResponse Get(const std::string& url, HeaderList headers = {});
HttpResponse Post(const std::string& url, std::string body, std::string contentType,
                  HeaderList headers = {});

// Writes `bytes` to 127.0.0.1:port over a plain TCP connection and returns everything the
// server sends back until it closes the connection or `wait` passes without more data. For
// requests no well-behaved client would send.
std::string RawExchange(int port, std::string_view bytes,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

}  // namespace tw::test
