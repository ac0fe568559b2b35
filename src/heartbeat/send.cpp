// Posting one heartbeat.
#include <memory>

#include <curl/curl.h>

#include "util/curl_handle.h"
#include "detecthost/detecthost.h"
#include "heartbeat/heartbeat.h"
#include "configuration/heartbeat_url.h"
#include "util/exit.h"
#include "util/log.h"

namespace tw::heartbeat {

namespace {

// A server that accepts the connection and then says nothing must not hold the beat for ever.
constexpr long kExchangeTimeoutSeconds = 30;
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kMaxRedirects = 10;

// The answer's body, or the transport failure. Once the answer's header has arrived, a failure
// while reading the body keeps what was read.
Result<std::string> post(const std::string& url, const std::string& body) {
  util::CurlHandle curl(curl_easy_init());
  if (!curl) return Fail("can't set up an HTTP client");
  util::CurlList headers;
  for (const char* line : {"User-Agent: Tarnwell-PrintServer/1.1", "Content-Type: application/json",
                           "Accept: application/json", "Expect:"}) {
    headers.reset(curl_slist_append(headers.release(), line));
  }
  std::string answer;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kExchangeTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, util::AppendToString);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    bool headerArrived = status != 0 && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR ||
                                         rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_GOT_NOTHING);
    if (!headerArrived) {
      return Fail(fmt::format("Post {}: {}", log::Quote(url), error[0] ? error : curl_easy_strerror(rc)));
    }
  }
  return answer;
}

}  // namespace

std::string Send(const configuration::Config& config) {
  log::Println("start of heart beat");
  auto printers = getPrinters();
  auto ips = detecthost::LocalIP4Addrs();
  std::string body = buildHeartbeatBody(config, printers, ips);

  const std::string& url = config.HeartBeatURL;
  auto target = configuration::CheckHeartbeatURL(url);
  if (!target) {
    log::Println(target.error().message);
    util::Exit(1);
  }
  Result<std::string> answer = target->supported ? post(url, body) : std::unexpected(Error(target->transportError));
  if (!answer) {
    log::Printf("Error sending heart beat json: {}", answer.error());
    return "";
  }
  log::Printf("heartbeat result body: {}", *answer);
  log::Println("end of heart beat");
  return std::move(*answer);
}

}  // namespace tw::heartbeat
