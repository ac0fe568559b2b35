#pragma once
// A raw CUPS queue of the test's own on the private cupsd (CUPS_SERVER), whose device is a
// listener in this process: every job the queue sends arrives as one connection, kept whole.
// A queue of its own keeps other suites' jobs out of the comparison.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/capture.h"

namespace tw::test {

class CaptureQueue {
 public:
  explicit CaptureQueue(std::string name) : name_(std::move(name)), socket_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    accepting_ = std::thread([this] { Accept(); });
    std::string cmd = "lpadmin -p '" + name_ +
                      "' -E -v socket://127.0.0.1:" + std::to_string(socket_.address().port()) + " >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  ~CaptureQueue() {
    std::system(("lpadmin -x '" + name_ + "' >/dev/null 2>&1").c_str());
    stop_ = true;
    accepting_.join();
  }

  bool Ok() const { return ok_; }
  const std::string& Name() const { return name_; }

  // Every job received so far, in arrival order.
  std::vector<std::string> Jobs() const {
    std::lock_guard lock(mu_);
    return jobs_;
  }
  size_t Count() const {
    std::lock_guard lock(mu_);
    return jobs_.size();
  }
  // The jobs from index `from` on, once there are at least `n` of them or `timeout` passed.
  std::vector<std::string> WaitFor(size_t from, size_t n, std::chrono::seconds timeout) const {
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, timeout, [&] { return jobs_.size() >= from + n; });
    return {jobs_.begin() + static_cast<std::ptrdiff_t>(std::min(from, jobs_.size())), jobs_.end()};
  }

 private:
  void Accept() {
    while (!stop_) {
      if (!socket_.poll(Poco::Timespan(0, 200000), Poco::Net::Socket::SELECT_READ)) continue;
      Poco::Net::StreamSocket conn = socket_.acceptConnection();
      conn.setReceiveTimeout(Poco::Timespan(60, 0));
      std::string data;
      char buf[65536];
      try {
        for (int n; (n = conn.receiveBytes(buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
      } catch (...) {
      }
      // The service asks socket printers for their status on connections of their own.
      if (OnlyStatusQueries(data)) continue;
      {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(data));
      }
      arrived_.notify_all();
    }
  }

  std::string name_;
  Poco::Net::ServerSocket socket_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> jobs_;
  std::thread accepting_;
};

}  // namespace tw::test
