#pragma once
// The acceptor of a listener. Each connection waits here, on one thread for all of them, until
// its request has arrived, body and all; only then does it take a worker thread, and after the
// reply it comes back to wait for its next request. So a connection that sends nothing, dribbles
// its request head or trickles a body costs a file descriptor and not a worker. Over TLS the
// gate can't read requests: a connection goes to a worker once it starts its handshake and
// stays there, and the same thread ends any worker's connection whose request head is overdue.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tw::webserver {

// Connections that workers are serving, with the time by which the request head being read
// must be complete. A worker arms its connection while it waits for a head and disarms it while
// it handles the request; an overdue connection is shut down, which ends the worker's read.
class HeadDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // Registers the calling worker's connection for as long as it is served.
  class Watch {
   public:
    Watch(HeadDeadlines& deadlines, const Poco::Net::StreamSocket& socket);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    friend class HeadDeadlines;
    HeadDeadlines& deadlines_;
    Watch* outer_;
  };

  // For the calling worker's connection: a head is expected by `deadline`, or none is.
  static void ExpectHeadBy(Clock::time_point deadline);
  static void HeadArrived();

  // Shuts down every connection whose head is overdue.
  void ShutDownOverdue();
  // Shuts down every registered connection (the server is stopping).
  void ShutDownAll();

 private:
  struct Entry {
    Poco::Net::StreamSocket socket;  // keeps the descriptor open while registered
    Clock::time_point deadline = Clock::time_point::max();
  };
  std::mutex mu_;
  std::map<Watch*, Entry> entries_;
};

class ConnectionGate {
 public:
  using Admit = std::function<void(const Poco::Net::StreamSocket&)>;

  // Accepts from `listening` until Stop() and hands each connection whose first request has
  // arrived to `admit`. Over TLS the gate can't read the request, so the first bytes of the
  // handshake admit a connection and the worker's head deadline does the rest.
  ConnectionGate(const Poco::Net::ServerSocket& listening, bool tls, HeadDeadlines& deadlines, Admit admit);
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Stops accepting, closes the listening socket and every waiting connection.
  void Stop();

  // Whether the gate receives whole requests (plain HTTP, not on Windows): its connections then
  // reach a worker with their request already read, one request at a time, and come back here
  // through TakeBack() to wait for the next.
  bool ReceivesRequests() const;
  // Takes a connection back after its reply, to wait for its next request; closes it once the
  // gate has stopped. Any thread.
  void TakeBack(const Poco::Net::StreamSocket& socket);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::webserver
