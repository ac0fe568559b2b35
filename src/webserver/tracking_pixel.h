#pragma once
// The address of the home page's tracking image.

#include <map>
#include <string>

namespace tw::webserver {

// The query pairs sorted by key, each side escaped as a query component, joined by "&".
std::string encodeQuery(const std::map<std::string, std::string>& pairs);

// The tracking image's address with the pairs as its query (none: the bare address).
std::string buildTrackingPixel(const std::map<std::string, std::string>& pairs);

}  // namespace tw::webserver
