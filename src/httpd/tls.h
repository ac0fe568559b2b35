#pragma once
// The TLS side of an HTTPS listener: a server context from the installation's PEM files.

#include <Poco/Net/Context.h>

#include <filesystem>

#include "util/error.h"

namespace tw::httpd {

// A TLS server context with the certificate (and its chain) of `certFile` and the private key of
// `keyFile`. The files are read here and handed to the TLS library as objects, so that folders
// with names outside the Windows ANSI code page work and a missing file is named in the error.
Result<Poco::Net::Context::Ptr> ServerTlsContext(const std::filesystem::path& certFile,
                                                 const std::filesystem::path& keyFile);

}  // namespace tw::httpd
