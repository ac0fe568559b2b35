#include "queue/sqs.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string_view>
#include <vector>

#include "queue/aws_settings.h"
#include "util/curl_handle.h"
#include "util/json_read.h"
#include "util/json_write.h"
#include "util/log.h"

namespace tw::queue {

namespace {

// Above the 20 s long poll, so a receive that waits its full time is not cut off.
constexpr long kRequestTimeoutSeconds = kLongPollSeconds + 10;
constexpr std::string_view kStopped = "stopped";

// libcurl calls this at least once a second while a request waits on the server.
int abandonWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}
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

  // Up to `most` messages, waiting on the server up to kLongPollSeconds for the first. A wait cut
  // short by `stopping` gives none.
  Result<std::vector<Message>> ReceiveMessages(const std::string& queueURL, int most,
                                               const std::atomic<bool>* stopping) {
    std::string body = "{\"QueueUrl\":" + util::json::Quoted(queueURL) +
                       ",\"MaxNumberOfMessages\":" + std::to_string(most) +
                       ",\"VisibilityTimeout\":" + std::to_string(kPrintingSeconds) +
                       ",\"WaitTimeSeconds\":" + std::to_string(kLongPollSeconds) + "}";
    auto answer = call("ReceiveMessage", body, stopping);
    if (!answer) return std::unexpected(answer.error());
    auto parsed = util::json::Parse(answer->body);
    if (!parsed) return Fail("SerializationError: " + parsed.error().message);
    std::vector<Message> messages;
    for (const auto& [name, value] : parsed->members) {
      if (name != "Messages") continue;
      for (const auto& item : value.items) {
        Message message;
        for (const auto& [field, text] : item.members) {
          if (!text.IsString()) continue;
          if (field == "Body") message.body = text.text;
          if (field == "ReceiptHandle") message.receiptHandle = text.text;
        }
        messages.push_back(std::move(message));
        if (messages.size() >= static_cast<size_t>(most)) break;
      }
    }
    return messages;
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

  // One signed POST of the JSON protocol; a status other than 200 is an error value. With
  // `stopping`, the request is abandoned (kStopped) soon after the flag is set.
  Result<Answer> call(const std::string& action, const std::string& body, const std::atomic<bool>* stopping = nullptr);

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

Result<Answer> Client::call(const std::string& action, const std::string& body, const std::atomic<bool>* stopping) {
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
  if (stopping) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abandonWhenStopping);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stopping));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Fail(std::string(kStopped));
  if (rc != CURLE_OK) {
    return Fail(fmt::format("RequestError: send request failed: {}", error[0] ? error : curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  if (answer.status != 200) return Fail(describeError(answer));
  return answer;
}

// Deletes a printed message or one that can never print (SQS has no place to set a message aside:
// the handler has logged it whole), or returns one whose print failed for a later try.
void settle(Client& client, const std::string& queueURL, const Message& message, Outcome outcome) {
  if (outcome != Outcome::Retry) {
    if (auto deleted = client.DeleteMessage(queueURL, message.receiptHandle); !deleted)
      log::Println(deleted.error().message);
    return;
  }
  auto delay = static_cast<int>(kRetryDelay.count());
  if (auto changed = client.ChangeMessageVisibility(queueURL, message.receiptHandle, delay); !changed) {
    log::Println(changed.error().message);
    log::Printf("Message failed to print; it returns to the queue within {} s", kPrintingSeconds);
    return;
  }
  log::Printf("Message failed to print; returned to the queue, next try in {} s", delay);
}

}  // namespace

bool SQSJobs::process(const Handler& handler, int most) {
  auto client = Client::Make(*this);
  log::Printf("Getting label from queue at: {}", URL);
  if (!client) {
    log::Println("Error receiving message from print queue ::", client.error().message);
    return false;
  }
  if (stopping_) return false;
  auto received = client->ReceiveMessages(URL, most, &stopping_);
  if (!received) {
    if (!(stopping_ && received.error().message == kStopped))
      log::Println("Error receiving message from print queue ::", received.error().message);
    return false;
  }
  if (received->empty()) return false;
  const auto receivedAt = std::chrono::steady_clock::now();
  const auto printBy = receivedAt + std::chrono::seconds(kPrintingSeconds / 2);
  for (size_t i = 0; i < received->size(); ++i) {
    const Message& message = (*received)[i];
    // A message handled this late could already be visible to others again; one received just
    // before a stop is not held back for its whole hidden time.
    if (i > 0 && (stopping_ || std::chrono::steady_clock::now() > printBy)) {
      for (size_t rest = i; rest < received->size(); ++rest) {
        if (auto changed = client->ChangeMessageVisibility(URL, (*received)[rest].receiptHandle, 0); !changed)
          log::Println(changed.error().message);
      }
      log::Printf("{} received messages returned to the queue unprinted", received->size() - i);
      break;
    }
    settle(*client, URL, message, handler(message.body));
  }
  return true;
}

}  // namespace tw::queue
