#include "service_watch.h"

#include <thread>

#include "support/http_client.h"
#include "util/json_write.h"

namespace tw::test {

std::size_t WaitForLogLine(const ServiceProcess& service, const std::string& text, std::chrono::seconds limit,
                           std::size_t from) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    std::string log = service.Log();
    if (from <= log.size()) {
      if (auto at = log.find(text, from); at != std::string::npos) return at + text.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::string::npos;
}

bool AnswersInfo(int port, std::chrono::milliseconds limit) {
  HttpRequest request("GET", "http://127.0.0.1:" + std::to_string(port) + "/info");
  request.timeout = limit;
  auto answer = Http(request);
  return answer && answer->status == 200 && answer->body.find("Tarnwell Print Server") != std::string::npos;
}

std::string ServiceConfig(int port, const std::string& printer, const std::string& extra) {
  return "{\"host\":\"127.0.0.1\",\"port\":\"" + std::to_string(port) +
         "\",\"printer\":" + util::json::Quoted(printer) + ",\"open_browser\":false" + extra + "}";
}

}  // namespace tw::test
