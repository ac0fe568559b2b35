#include "httpd/network_start.h"

#include <Poco/Net/Net.h>

namespace tw::httpd {

void StartNetwork() {
#ifdef _WIN32
  Poco::Net::initializeNetwork();
#endif
}

}  // namespace tw::httpd
