#pragma once
// Runs one handler function behind a real Poco HTTP server on a loopback port, so that handler
// tests see requests exactly as browsers and curl send them.

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "unit/webserver/curl_request.h"
#include "httpd/http.h"

namespace tw::test {

using HandlerFn = std::function<void(webserver::Request&, webserver::Reply&)>;

class HandlerServer {
 public:
  explicit HandlerServer(HandlerFn fn) : fn_(std::make_shared<HandlerFn>(std::move(fn))) {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto* params = new Poco::Net::HTTPServerParams;
    params->setKeepAlive(false);
    server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(fn_), socket, params);
    server_->start();
    port_ = socket.address().port();
  }
  ~HandlerServer() { server_->stopAll(true); }

  std::string URL(const std::string& target = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }

 private:
  class Handler : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(std::shared_ptr<HandlerFn> fn) : fn_(std::move(fn)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& http, Poco::Net::HTTPServerResponse& resp) override {
      std::string path;
      Poco::URI::decode(Poco::URI(http.getURI()).getPath(), path);
      webserver::Request request(http, path, false);
      webserver::Reply reply;
      (*fn_)(request, reply);
      resp.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.Status()));
      for (const auto& [k, v] : reply.Headers()) resp.add(k, v);
      resp.setContentLength(static_cast<std::streamsize>(reply.Body().size()));
      resp.send() << reply.Body();
    }

   private:
    std::shared_ptr<HandlerFn> fn_;
  };
  class Factory : public Poco::Net::HTTPRequestHandlerFactory {
   public:
    explicit Factory(std::shared_ptr<HandlerFn> fn) : fn_(std::move(fn)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
      return new Handler(fn_);
    }

   private:
    std::shared_ptr<HandlerFn> fn_;
  };

  std::shared_ptr<HandlerFn> fn_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  Poco::UInt16 port_ = 0;
};

}  // namespace tw::test
