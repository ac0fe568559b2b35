#include "service_clients.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <curl/curl.h>

#include "support/temp_dir.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace tw::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool PutBeanstalkJob(const std::string& endpoint, const std::string& tube, const std::string& body) {
  try {
    Poco::Net::StreamSocket s(Poco::Net::SocketAddress{endpoint});
    s.setReceiveTimeout(Poco::Timespan(5, 0));
    std::string out = "use " + tube + "\r\nput 0 0 60 " + std::to_string(body.size()) + "\r\n" + body + "\r\n";
    s.sendBytes(out.data(), static_cast<int>(out.size()));
    std::string in;
    char buf[256];
    while (in.find("INSERTED") == std::string::npos) {
      int n = s.receiveBytes(buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
      if (in.find("JOB_TOO_BIG") != std::string::npos || in.find("BAD_FORMAT") != std::string::npos) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One signed call; the answer's body, or "" with ok false.
std::string sqsCall(const std::string& endpoint, const std::string& action, const std::string& body, bool& ok) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-amz-json-1.0");
  headers = curl_slist_append(headers, ("X-Amz-Target: AmazonSQS." + action).c_str());
  std::string answer;
  std::string url = endpoint + "/";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:sqs");
  curl_easy_setopt(curl.get(), CURLOPT_USERPWD, "test:test");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  ok = rc == CURLE_OK && status == 200;
  return answer;
}

std::string member(const std::string& json, const std::string& name) {
  auto v = util::json::Parse(json);
  if (!v) return "";
  for (const auto& [k, m] : v->members) {
    if (k == name) return m.IsString() ? m.text : "";
  }
  return "";
}

}  // namespace

std::string CreateSqsQueue(const std::string& endpoint, const std::string& name) {
  bool ok = false;
  std::string answer = sqsCall(endpoint, "CreateQueue", "{\"QueueName\":" + util::json::Quoted(name) + "}", ok);
  return ok ? member(answer, "QueueUrl") : "";
}

bool SendSqsMessage(const std::string& endpoint, const std::string& queueUrl, const std::string& body) {
  bool ok = false;
  sqsCall(endpoint, "SendMessage",
          "{\"QueueUrl\":" + util::json::Quoted(queueUrl) + ",\"MessageBody\":" + util::json::Quoted(body) + "}", ok);
  return ok;
}

int CountSqsMessages(const std::string& endpoint, const std::string& queueUrl) {
  bool ok = false;
  std::string answer = sqsCall(endpoint, "GetQueueAttributes",
                               "{\"QueueUrl\":" + util::json::Quoted(queueUrl) +
                                   ",\"AttributeNames\":[\"ApproximateNumberOfMessages\","
                                   "\"ApproximateNumberOfMessagesNotVisible\"]}",
                               ok);
  if (!ok) return -1;
  auto v = util::json::Parse(answer);
  if (!v) return -1;
  int total = 0;
  for (const auto& [k, m] : v->members) {
    if (k != "Attributes") continue;
    for (const auto& [name, value] : m.members) total += std::atoi(value.text.c_str());
  }
  return total;
}

OwnBeanstalkd::OwnBeanstalkd() {
  Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
  port_ = probe.address().port();
}

OwnBeanstalkd::~OwnBeanstalkd() { Stop(); }

bool OwnBeanstalkd::Start() {
  pid_ = fork();
  if (pid_ == 0) {
    std::string port = std::to_string(port_);
    execlp("beanstalkd", "beanstalkd", "-l", "127.0.0.1", "-p", port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100; ++i) {
    try {
      Poco::Net::StreamSocket s(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port_)));
      return true;
    } catch (...) {
      std::this_thread::sleep_for(50ms);
    }
  }
  return false;
}

void OwnBeanstalkd::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string UniqueLabel(const std::string& tag) {
  static std::atomic<int> n{0};
  return "^XA^FD" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "^FS^XZ";
}

}  // namespace tw::test
