#pragma once
// Login: the page, the credential check and the tokens of clients that have logged in
// (`login` and `hasLiveToken` are declared in handlers.h).

#include <string>
#include <string_view>

#include "util/error.h"

namespace tw::webserver {

// The cookie that carries a client's login token.
inline constexpr std::string_view kTokenCookie = "tw_login";

// A new token of 256 random bits from the system's cryptographic source, as 64 hex digits,
// added to the set of live tokens.
Result<std::string> issueLoginToken();

}  // namespace tw::webserver
