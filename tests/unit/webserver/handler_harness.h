#pragma once
// Runs one handler function behind a real Poco HTTP server on a loopback port, and a libcurl
// client to talk to it, so that handler tests see requests exactly as browsers and curl send them.

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>
#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webserver/http.h"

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

struct CurlReply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
    }
    return out;
  }
};

// One request through libcurl. `prepare` may set further options (a mime body, a method).
inline CurlReply CurlRequest(const std::string& url, const std::vector<std::string>& headers = {},
                             const std::function<void(CURL*)>& prepare = {}) {
  CurlReply out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> listOwner(list, curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  auto onBody = +[](char* data, size_t size, size_t n, void* user) -> size_t {
    static_cast<CurlReply*>(user)->body.append(data, size * n);
    return size * n;
  };
  auto onHeader = +[](char* data, size_t size, size_t n, void* user) -> size_t {
    std::string line(data, size * n);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      static_cast<CurlReply*>(user)->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * n;
  };
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &out);
  if (prepare) prepare(curl.get());
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &out.status);
  }
  return out;
}

}  // namespace tw::test
