#pragma once
// A certificate of the service's own for HTTPS, made when the installation supplies none.

#include <filesystem>
#include <string>

#include "util/error.h"

namespace tw::httpd {

// When neither `certFile` nor `keyFile` exists, creates a self-signed certificate (ECDSA P-256,
// valid 825 days, CA:FALSE, for localhost, 127.0.0.1, ::1 and `hostName`) and its key. The key is
// created owner-only and neither file is ever overwritten: if either exists, nothing is done.
// Returns whether the files were created.
Result<bool> CreateSelfSignedCertificate(const std::filesystem::path& certFile, const std::filesystem::path& keyFile,
                                         const std::string& hostName);

}  // namespace tw::httpd
