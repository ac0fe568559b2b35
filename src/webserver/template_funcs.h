#pragma once
// The functions the page templates may call, and the address of the home page's tracking image.

#include <map>
#include <string>
#include <string_view>

#include "webserver/templates.h"

namespace tw::webserver {

// "urlEncode" (a text escaped as a URL query component) and "currentYear" (local, four digits).
const FuncMap& templateFuncMap();

// Escapes a URL query component: letters, digits and "-_.~" stay, a blank becomes "+", every
// other byte "%XX" with capital hexadecimal digits.
std::string urlEncode(std::string_view text);

// The query pairs sorted by key, each side escaped by urlEncode, joined by "&".
std::string encodeQuery(const std::map<std::string, std::string>& pairs);

// The tracking image's address with the pairs as its query (none: the bare address).
std::string buildTrackingPixel(const std::map<std::string, std::string>& pairs);

}  // namespace tw::webserver
