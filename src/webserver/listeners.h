#pragma once
// The two listeners that Listen() starts, both serving the routes over one site.

#include "webserver/site.h"

namespace tw::webserver {

// Binds host:port (falling back to a system-chosen port), announces the service and serves
// plain HTTP on the calling thread. Returns only if serving ends.
void startUnsecureServer(Site& site);

// Serves HTTPS on host:secure_port with cert.pem and key.pem from the executable's folder.
// Reports why it stopped, on standard output and in the log, and returns; never retries.
void startSecureServer(Site& site);

}  // namespace tw::webserver
