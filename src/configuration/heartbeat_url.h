#pragma once
// Whether a heartbeat address can be posted to: addresses that can't be parsed at all are
// fatal, those of a scheme other than http and https fail each beat like a transport failure.

#include <string>

#include "util/error.h"

namespace tw::configuration {

struct HeartbeatTarget {
  bool supported = false;      // http or https
  std::string transportError;  // when not supported
};

// A parse error reads `parse "URL": reason`.
Result<HeartbeatTarget> CheckHeartbeatURL(const std::string& url);

}  // namespace tw::configuration
