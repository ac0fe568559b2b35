#pragma once
// The live login tokens: every client that has logged in since the process started. Tokens never
// expire; the set only grows, by one per successful login. Thread-safe.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tw::webserver {

class LoginTokens {
 public:
  // A new token of 256 random bits from the system's cryptographic source, as 64 hex digits,
  // added to the live ones.
  Result<std::string> Issue();
  // Compares against every live token in constant time, so that the time taken tells nothing
  // about how much of a guessed token was right.
  bool Contains(std::string_view token) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> tokens_;
};

}  // namespace tw::webserver
