#pragma once
// The functions the page templates may call, and the address of the home page's tracking image.

#include <map>
#include <string>
#include <string_view>

#include "webserver/names.h"

namespace tw::webserver {

// "urlEncode" (a text escaped as a URL query component) and "currentYear" (local, four digits).
FuncMap templateFuncMap();

// The query pairs sorted by key, each side escaped as a query component, joined by "&".
std::string encodeQuery(const std::map<std::string, std::string>& pairs);

// The tracking image's address with the pairs as its query (none: the bare address).
std::string buildTrackingPixel(const std::map<std::string, std::string>& pairs);

}  // namespace tw::webserver
