#pragma once
// A client that writes exactly the bytes it is given to a server on 127.0.0.1, over plain TCP or
// TLS (any certificate accepted), and reads whatever comes back: for requests no well-behaved
// client would send, and for bodies sent at a chosen pace.

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <string>
#include <string_view>

namespace tw::test {

class RawConnection {
 public:
  RawConnection(int port, bool tls) {
#ifndef _WIN32
    // A server that hangs up mid-body fails the next send instead of ending the test program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(port));
    if (!tls) {
      socket_ = Poco::Net::StreamSocket(address);
    } else {
      Poco::Net::initializeSSL();
      Poco::Net::Context::Ptr context =
          new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE);
      socket_ = Poco::Net::SecureStreamSocket(address, context);
    }
    socket_.setNoDelay(true);
  }

  // False once the server has closed the connection.
  bool Send(std::string_view bytes) {
    try {
      while (!bytes.empty()) {
        int n = socket_.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    } catch (const Poco::Exception&) {
      return false;
    }
  }

  // Everything the server sends until it closes the connection or `quiet` passes without more.
  std::string ReadAll(std::chrono::milliseconds quiet = std::chrono::milliseconds(3000)) {
    std::string out;
    char buffer[16 * 1024];
    try {
      socket_.setReceiveTimeout(Poco::Timespan(quiet.count() * 1000));
      while (true) {
        int n = socket_.receiveBytes(buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
      }
    } catch (const Poco::Exception&) {
      // a timeout, or the connection ended without a close notice
    }
    return out;
  }

  // What the server sends until `needle` has come, the connection ends, or `timeout` passes.
  std::string ReadUntil(std::string_view needle, std::chrono::milliseconds timeout) {
    std::string out;
    char buffer[16 * 1024];
    auto until = std::chrono::steady_clock::now() + timeout;
    try {
      socket_.setReceiveTimeout(Poco::Timespan(100'000));
      while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
        try {
          int n = socket_.receiveBytes(buffer, sizeof buffer);
          if (n <= 0) break;
          out.append(buffer, static_cast<std::size_t>(n));
        } catch (const Poco::TimeoutException&) {
        }
      }
    } catch (const Poco::Exception&) {
      // the connection ended without a close notice
    }
    return out;
  }

  void Close() {
    try {
      socket_.close();
    } catch (const Poco::Exception&) {
    }
  }

 private:
  Poco::Net::StreamSocket socket_;
};

// How many responses `answers` holds: status lines ("HTTP/1.1 200 "), wherever the body before
// them ended.
inline int CountResponses(std::string_view answers) {
  int n = 0;
  for (std::size_t at = 0; (at = answers.find("HTTP/1.1 ", at)) != std::string_view::npos; ++at) {
    std::string_view code = answers.substr(at + 9, 4);
    if (code.size() == 4 && std::isdigit(static_cast<unsigned char>(code[0])) &&
        std::isdigit(static_cast<unsigned char>(code[1])) && std::isdigit(static_cast<unsigned char>(code[2])) &&
        code[3] == ' ') {
      ++n;
    }
  }
  return n;
}

}  // namespace tw::test
