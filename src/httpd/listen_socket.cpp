#include "httpd/listen_socket.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

namespace tw::httpd {
namespace {

constexpr int kBacklog = 1024;

bool HaveIPv6() {
  try {
    Poco::Net::StreamSocket probe(Poco::Net::SocketAddress::IPv6);
    return true;
  } catch (...) {
    return false;
  }
}

std::string HostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// Binds without SO_REUSEPORT: a second instance on the same port must fail, so that the
// fallback to a free port happens instead of two processes sharing one port.
template <typename Socket>
Result<Socket> BindAndListen(Socket socket, const std::string& host, const std::string& port) {
  try {
    if (host.empty() && HaveIPv6()) {
      Poco::Net::SocketAddress addr(std::string("::"), port);
      socket.bind6(addr, true, false, false);
    } else {
      Poco::Net::SocketAddress addr(host.empty() ? std::string("0.0.0.0") : host, port);
      socket.bind(addr, true, false);
    }
    socket.listen(kBacklog);
  } catch (const Poco::Exception& e) {
    return Fail("listen tcp " + HostPort(host, port) + ": " + e.displayText());
  } catch (const std::exception& e) {
    return Fail("listen tcp " + HostPort(host, port) + ": " + e.what());
  }
  return socket;
}

}  // namespace

Result<Poco::Net::ServerSocket> ListenPlain(const std::string& host, const std::string& port) {
  return BindAndListen(Poco::Net::ServerSocket(), host, port);
}

Result<Poco::Net::SecureServerSocket> ListenSecure(const std::string& host, const std::string& port,
                                                   Poco::Net::Context::Ptr context) {
  try {
    return BindAndListen(Poco::Net::SecureServerSocket(context), host, port);
  } catch (const Poco::Exception& e) {
    return Fail(e.displayText());
  }
}

}  // namespace tw::httpd
