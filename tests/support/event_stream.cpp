#include "support/event_stream.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <string_view>

#include "unit/httpd/curl_request.h"

namespace tw::test {

EventStream::EventStream(std::string url, std::vector<std::string> headers)
    : thread_([this, url = std::move(url), headers = std::move(headers)] { Run(url, headers); }) {}

EventStream::~EventStream() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  thread_.join();
}

void EventStream::Run(const std::string& url, const std::vector<std::string>& headers) {
  CurlEasy curl = OpenCurl(url, headers);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 0L);
  auto onBody = +[](char* data, size_t size, size_t n, void* user) -> size_t {
    static_cast<EventStream*>(user)->Take(data, size * n);
    return size * n;
  };
  auto onHeader = +[](char* data, size_t size, size_t n, void* user) -> size_t {
    auto* self = static_cast<EventStream*>(user);
    std::string line(data, size * n);
    std::lock_guard lock(self->mu_);
    if (line.starts_with("HTTP/")) {
      self->headers_.clear();
      self->headStatus_ = std::stol(line.substr(line.find(' ') + 1, 3));
    } else if (line == "\r\n" || line == "\n") {
      if (self->headStatus_ >= 200) self->status_ = self->headStatus_;  // the head is complete
    } else if (auto field = HeaderField(line)) {
      self->headers_.push_back(*std::move(field));
    }
    self->changed_.notify_all();
    return size * n;
  };
  // Called a few times a second whatever arrives: how the reader is stopped.
  auto onProgress = +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    auto* self = static_cast<EventStream*>(user);
    std::lock_guard lock(self->mu_);
    return self->stop_ ? 1 : 0;
  };
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_perform(curl.get());
  std::lock_guard lock(mu_);
  ended_ = true;
  changed_.notify_all();
}

void EventStream::Take(const char* data, std::size_t size) {
  std::lock_guard lock(mu_);
  pending_.append(data, size);
  for (std::size_t end; (end = pending_.find("\n\n")) != std::string::npos; pending_.erase(0, end + 2)) {
    std::string_view block(pending_.data(), end);
    StreamEvent event{"message", ""};
    bool any = false;
    bool firstData = true;
    while (!block.empty()) {
      auto eol = block.find('\n');
      std::string_view line = block.substr(0, eol);
      block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 1);
      if (line.starts_with(':')) {
        comments_.emplace_back(line);
        continue;
      }
      auto colon = line.find(':');
      std::string_view field = line.substr(0, colon);
      std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (field == "event") {
        event.type = value;
        any = true;
      } else if (field == "data") {
        if (!firstData) event.data += '\n';
        event.data += value;
        firstData = false;
        any = true;
      }
    }
    if (any) events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

std::optional<std::size_t> EventStream::WaitFor(const std::function<bool(const StreamEvent&)>& match,
                                                std::chrono::milliseconds timeout, std::size_t from) {
  std::unique_lock lock(mu_);
  std::optional<std::size_t> found;
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (match(events_[i])) {
        found = i;
        return true;
      }
    }
    return ended_;
  });
  return found;
}

long EventStream::WaitForStatus(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, timeout, [&] { return status_ != 0 || ended_; });
  return status_;
}

bool EventStream::WaitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

std::vector<StreamEvent> EventStream::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> EventStream::Comments() const {
  std::lock_guard lock(mu_);
  return comments_;
}

std::string EventStream::Header(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : headers_) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

}  // namespace tw::test
