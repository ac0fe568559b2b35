#pragma once
// A client of a server-sent event stream, read with libcurl on a thread of its own as a
// browser's EventSource reads it: the events as they arrive, and the comment lines between.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

struct StreamEvent {
  std::string type;  // "message" when the event names none
  std::string data;
};

class EventStream {
 public:
  // Starts reading `url`; `headers` go with the request.
  explicit EventStream(std::string url, std::vector<std::string> headers = {});
  // Ends the transfer (within a fraction of a second) and waits for the thread.
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Waits until an event from the `from`-th on matches; its index, or nothing after `timeout`.
  std::optional<std::size_t> WaitFor(const std::function<bool(const StreamEvent&)>& match,
                                     std::chrono::milliseconds timeout, std::size_t from = 0);
  // Waits until the stream has sent its head; the status, 0 when it never did.
  long WaitForStatus(std::chrono::milliseconds timeout);
  // Waits until the server has ended the stream; false after `timeout`.
  bool WaitForEnd(std::chrono::milliseconds timeout);
  std::vector<StreamEvent> Events() const;
  // The comment lines (": keep-alive") so far.
  std::vector<std::string> Comments() const;
  // A response header's first value ("" when absent).
  std::string Header(const std::string& name) const;

 private:
  void Run(const std::string& url, const std::vector<std::string>& headers);
  void Take(const char* data, std::size_t size);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string pending_;  // the start of an event still arriving
  std::vector<StreamEvent> events_;
  std::vector<std::string> comments_;
  std::vector<std::pair<std::string, std::string>> headers_;
  long status_ = 0;
  bool ended_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tw::test
