#pragma once
// An HTTP server on 127.0.0.1 that records every request and answers through a function the
// test supplies; for testing the service's outgoing requests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServer;
}

namespace tw::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  // The first value of a header field, compared without regard to case; "" when absent.
  std::string Header(const std::string& name) const;
};

struct CannedReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::map<std::string, std::string> headers;
};

class RecordingHttpServer {
 public:
  using Responder = std::function<CannedReply(const RecordedRequest&)>;
  // `port` 0 takes a free port; another port lets a test stop a server and start it again where
  // its client still looks for it.
  explicit RecordingHttpServer(Responder responder = {}, int port = 0);
  ~RecordingHttpServer();
  RecordingHttpServer(const RecordingHttpServer&) = delete;
  RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  void SetResponder(Responder responder);

  std::vector<RecordedRequest> Requests() const;
  // Waits until at least `count` requests arrived; false on time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  int port_ = 0;
};

}  // namespace tw::test
