#include "queue/sqs.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>

#include "queue/aws_settings.h"
#include "util/curl_handle.h"
#include "util/json_read.h"
#include "util/json_write.h"
#include "util/log.h"

namespace tw::queue {

namespace {

// Above the 20 s long poll, so a receive that waits its full time is not cut off.
constexpr long kRequestTimeoutSeconds = 30;
constexpr long kConnectTimeoutSeconds = 10;

struct Answer {
  long status = 0;
  std::string body;
  std::string requestId;
};

struct Message {
  std::string body;
  std::string receiptHandle;
};

// One SQS client: the region, endpoint and credentials of one poll.
class Client {
 public:
  static Result<Client> Make(const SQSJobs& jobs) {
    if (jobs.Region.empty())
      return Fail("MissingRegion: could not find region configuration (the queue's \"region\" is empty)");
    auto credentials = resolveCredentials(jobs.Key, jobs.Secret);
    if (!credentials) return Fail("NoCredentialProviders: " + credentials.error().message);
    return Client(jobs.Region, sqsEndpoint(jobs.Region), std::move(*credentials));
  }

  Result<std::optional<Message>> ReceiveMessage(const std::string& queueURL) {
    std::string body = "{\"QueueUrl\":" + util::json::Quoted(queueURL) +
                       ",\"MaxNumberOfMessages\":1,\"VisibilityTimeout\":" + std::to_string(kPrintingSeconds) +
                       ",\"WaitTimeSeconds\":20}";
    auto answer = call("ReceiveMessage", body);
    if (!answer) return std::unexpected(answer.error());
    auto parsed = util::json::Parse(answer->body);
    if (!parsed) return Fail("SerializationError: " + parsed.error().message);
    for (const auto& [name, value] : parsed->members) {
      if (name != "Messages" || value.items.empty()) continue;
      Message first;
      for (const auto& [field, text] : value.items.front().members) {
        if (!text.IsString()) continue;
        if (field == "Body") first.body = text.text;
        if (field == "ReceiptHandle") first.receiptHandle = text.text;
      }
      return first;
    }
    return std::optional<Message>();
  }

  Result<void> ChangeMessageVisibility(const std::string& queueURL, const std::string& receiptHandle, int seconds) {
    std::string body = "{\"QueueUrl\":" + util::json::Quoted(queueURL) +
                       ",\"ReceiptHandle\":" + util::json::Quoted(receiptHandle) +
                       ",\"VisibilityTimeout\":" + std::to_string(seconds) + "}";
    auto answer = call("ChangeMessageVisibility", body);
    if (!answer) return std::unexpected(answer.error());
    return {};
  }

  Result<void> DeleteMessage(const std::string& queueURL, const std::string& receiptHandle) {
    std::string body = "{\"QueueUrl\":" + util::json::Quoted(queueURL) +
                       ",\"ReceiptHandle\":" + util::json::Quoted(receiptHandle) + "}";
    auto answer = call("DeleteMessage", body);
    if (!answer) return std::unexpected(answer.error());
    return {};
  }

 private:
  Client(std::string region, std::string endpoint, AwsCredentials credentials)
      : region_(std::move(region)), endpoint_(std::move(endpoint)), credentials_(std::move(credentials)) {}

  // One signed POST of the JSON protocol; a status other than 200 is an error value.
  Result<Answer> call(const std::string& action, const std::string& body);

  std::string region_;
  std::string endpoint_;
  AwsCredentials credentials_;
};

size_t readHeader(char* data, size_t size, size_t count, void* out) {
  std::string_view line(data, size * count);
  constexpr std::string_view kName = "x-amzn-requestid:";
  if (line.size() > kName.size()) {
    std::string lower;
    for (char c : line.substr(0, kName.size())) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == kName) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      *static_cast<std::string*>(out) = value;
    }
  }
  return size * count;
}

// "Code: message (status code: N, request id: ID)" from an error answer's JSON.
std::string describeError(const Answer& answer) {
  std::string code = "UnknownError", message;
  if (auto parsed = util::json::Parse(answer.body); parsed && parsed->IsObject()) {
    for (const auto& [name, value] : parsed->members) {
      if (!value.IsString()) continue;
      if (name == "__type") code = value.text.substr(value.text.rfind('#') + 1);
      if (name == "message" || name == "Message") message = value.text;
    }
  } else if (!answer.body.empty()) {
    message = answer.body.substr(0, 200);
  }
  return fmt::format("{}: {} (status code: {}, request id: {})", code, message, answer.status, answer.requestId);
}

Result<Answer> Client::call(const std::string& action, const std::string& body) {
  util::CurlHandle curl(curl_easy_init());
  if (!curl) return Fail("RequestError: can't set up an HTTP client");
  util::CurlList headers;
  auto addHeader = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  addHeader("Content-Type: application/x-amz-json-1.0");
  addHeader("X-Amz-Target: AmazonSQS." + action);
  if (!credentials_.sessionToken.empty()) addHeader("X-Amz-Security-Token: " + credentials_.sessionToken);
  addHeader("Expect:");

  Answer answer;
  char error[CURL_ERROR_SIZE] = {};
  std::string sigv4 = "aws:amz:" + region_ + ":sqs";
  // An endpoint given as scheme and host alone is posted to its root.
  std::string url = endpoint_;
  size_t scheme = url.find("://");
  if (url.find('/', scheme == std::string::npos ? 0 : scheme + 3) == std::string::npos) url += "/";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, credentials_.accessKeyId.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, credentials_.secretAccessKey.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, util::AppendToString);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer.requestId);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    return Fail(fmt::format("RequestError: send request failed: {}", error[0] ? error : curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  if (answer.status != 200) return Fail(describeError(answer));
  return answer;
}

}  // namespace

bool SQSJobs::Process(const Handler& handler) {
  auto client = Client::Make(*this);
  log::Printf("Getting label from queue at: {}", URL);
  if (!client) {
    log::Println("Error receiving message from print queue ::", client.error().message);
    return false;
  }
  auto received = client->ReceiveMessage(URL);
  if (!received) {
    log::Println("Error receiving message from print queue ::", received.error().message);
    return false;
  }
  if (!*received) return false;
  const std::string& receipt = (*received)->receiptHandle;
  // SQS has no place to set a message aside: one that can never print is deleted after the
  // handler has logged it whole.
  if (Outcome outcome = handler((*received)->body); outcome != Outcome::Retry) {
    if (auto deleted = client->DeleteMessage(URL, receipt); !deleted) log::Println(deleted.error().message);
    return true;
  }
  auto delay = static_cast<int>(kRetryDelay.count());
  if (auto changed = client->ChangeMessageVisibility(URL, receipt, delay); !changed) {
    log::Println(changed.error().message);
    log::Printf("Message failed to print; it returns to the queue within {} s", kPrintingSeconds);
    return true;
  }
  log::Printf("Message failed to print; returned to the queue, next try in {} s", delay);
  return true;
}

}  // namespace tw::queue
