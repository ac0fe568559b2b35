#pragma once
// The two listeners that Listen() starts.

#include <memory>

#include "webserver/login_throttle.h"

namespace tw::webserver {

// Both listeners count failed logins in `logins`, so that one can't be used to guess on after
// the other has locked a client out.

// Binds host:port (falling back to a system-chosen port), announces the service and serves
// plain HTTP on the calling thread. Returns only if serving ends.
void startUnsecureServer(std::shared_ptr<LoginThrottle> logins);

// Serves HTTPS on host:secure_port with cert.pem and key.pem from the executable's folder.
// Reports why it stopped, on standard output and in the log, and returns; never retries.
void startSecureServer(std::shared_ptr<LoginThrottle> logins);

}  // namespace tw::webserver
