#include "webserver/network_start.h"

#include <Poco/Net/Net.h>

namespace tw::webserver {

void StartNetwork() {
#ifdef _WIN32
  Poco::Net::initializeNetwork();
#endif
}

}  // namespace tw::webserver
