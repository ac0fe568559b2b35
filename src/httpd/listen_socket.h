#pragma once
// Opening the listening sockets on the configured host and port.

#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>

#include <string>

#include "util/error.h"

namespace tw::httpd {

// A listening socket on host:port. An empty host listens on every interface (IPv6 and IPv4
// where the system has both); a host name is resolved and one of its addresses used. Port "0"
// lets the system choose. The port is never shared with another process.
Result<Poco::Net::ServerSocket> ListenPlain(const std::string& host, const std::string& port);

// The same for TLS, with the given server context.
Result<Poco::Net::SecureServerSocket> ListenSecure(const std::string& host, const std::string& port,
                                                   Poco::Net::Context::Ptr context);

}  // namespace tw::httpd
