#pragma once
// The streamed replies a server is serving: at most kMaxStreams at once, each with its
// connection, so that the server's stop can end them all at once.

#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace tw::httpd {

class StreamSlots {
 public:
  // One stream's place, held for as long as the stream is sent.
  class Slot {
   public:
    Slot(StreamSlots& slots, int id) : slots_(&slots), id_(id) {}
    Slot(Slot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)), id_(other.id_) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    StreamSlots* slots_;
    int id_;
  };

  explicit StreamSlots(int capacity) : capacity_(capacity) {}

  // A place for a stream on `socket`; nothing when every place is taken or the server stops.
  std::optional<Slot> Take(const Poco::Net::StreamSocket& socket);
  // Whether the server is stopping: every stream should end now.
  bool Stopping() const { return stopping_.load(); }
  // Ends every stream: the producers' writes fail from now on and the clients see the end.
  void EndAll();

 private:
  const int capacity_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  int nextId_ = 0;
  std::map<int, Poco::Net::StreamSocket> open_;  // keeps each descriptor open while streamed
};

}  // namespace tw::httpd
