#pragma once
// The acceptor of a listener. Each connection waits here, on one thread for all of them, until
// its request has arrived, body and all; only then does it take a worker thread, and after the
// reply it comes back to wait for its next request. So a connection that sends nothing, dribbles
// its request head or trickles a body costs a file descriptor and not a worker, and every request
// is framed by the same rules in the same place: a request is only ever read from where the one
// before it ended. Over TLS the gate runs the handshake and decrypts the requests itself.
// Windows has no readiness API to hold connections on one thread: there each connection goes to a
// worker at once, and this thread ends any worker's connection whose request head or body is
// overdue.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "httpd/spool_budget.h"

namespace tw::httpd {

class ReadDeadline;

// Connections that workers are serving, each with the time by which it must deliver what its
// worker waits for: the rest of a request head, or a body's next bytes at the minimum rate. An
// overdue connection is shut down, which ends the worker's read.
class ReadDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // Shuts down every connection that is overdue.
  void ShutDownOverdue();
  // Shuts down every registered connection (the server is stopping).
  void ShutDownAll();

 private:
  friend class ReadDeadline;
  struct Entry {
    Poco::Net::StreamSocket socket;  // keeps the descriptor open while registered
    Clock::time_point deadline = Clock::time_point::max();
  };
  std::mutex mu_;
  std::map<const ReadDeadline*, Entry> entries_;
};

// One connection's deadline, registered for as long as a worker serves the connection. It starts
// armed for the first request head.
class ReadDeadline {
 public:
  using Clock = ReadDeadlines::Clock;
  ReadDeadline(ReadDeadlines& deadlines, const Poco::Net::StreamSocket& socket);
  ~ReadDeadline();
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

  // What the worker waits for must have arrived by `deadline`.
  void ExpectBy(Clock::time_point deadline);
  // The worker waits for nothing from the client (it is handling a request).
  void Disarm() { ExpectBy(Clock::time_point::max()); }

 private:
  ReadDeadlines& deadlines_;
};

class ConnectionGate {
 public:
  using Admit = std::function<void(const Poco::Net::StreamSocket&)>;

  // Accepts from `listening` (a SecureServerSocket for HTTPS) until Stop() and hands each
  // connection whose request has arrived to `admit`. Request bodies that don't fit in memory wait
  // in temporary files within `spool`; one that finds no room is handed on to be refused (503).
  ConnectionGate(const Poco::Net::ServerSocket& listening, ReadDeadlines& deadlines, SpoolBudget& spool, Admit admit);
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Stops accepting, closes the listening socket and every waiting connection.
  void Stop();

  // Takes a connection back after its reply, to wait for its next request; closes it once the
  // gate has stopped. Any thread.
  void TakeBack(const Poco::Net::StreamSocket& socket);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::httpd
