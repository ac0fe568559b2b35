#pragma once
// Serves one handler function through the real server and dispatcher on a loopback port, so
// that handler tests see requests exactly as browsers and curl send them, and the handler sees
// them as the service's routes do: every path reaches it (one route "/", open to all).

#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "httpd/server.h"
#include "unit/httpd/curl_request.h"

namespace tw::test {

using HandlerFn = std::function<void(httpd::Request&, httpd::Reply&)>;

class HandlerServer {
 public:
  explicit HandlerServer(HandlerFn fn) {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto started = httpd::Server::Start(socket, {httpd::Route{"/", std::move(fn), false, {}}}, httpd::ServerOptions{});
    if (!started) ADD_FAILURE() << started.error().message;
    if (started) server_ = std::move(*started);
  }

  std::string URL(const std::string& target = "/") const {
    return "http://127.0.0.1:" + std::to_string(server_ ? server_->Port() : 0) + target;
  }

 private:
  std::unique_ptr<httpd::Server> server_;
};

}  // namespace tw::test
