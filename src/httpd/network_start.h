#pragma once
// The sockets layer started before the first listener. On Windows every socket call fails until
// WSAStartup has run ("Net subsystem not initialized"); Poco arranges that itself only when built
// with MSVC, through a linker directive that GCC (mingw) ignores.

namespace tw::httpd {

void StartNetwork();

}  // namespace tw::httpd
