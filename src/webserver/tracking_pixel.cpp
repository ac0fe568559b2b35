#include "webserver/tracking_pixel.h"

#include "util/text.h"

#ifndef TW_TRACKING_PIXEL_URL
#define TW_TRACKING_PIXEL_URL "https://tracking.invalid/trk.gif"
#endif

namespace tw::webserver {

std::string encodeQuery(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {  // std::map keeps the keys sorted
    if (!out.empty()) out += '&';
    out += util::QueryEscape(key) + "=" + util::QueryEscape(value);
  }
  return out;
}

std::string buildTrackingPixel(const std::map<std::string, std::string>& pairs) {
  std::string query = encodeQuery(pairs);
  std::string url = TW_TRACKING_PIXEL_URL;
  if (!query.empty()) url += "?" + query;
  return url;
}

}  // namespace tw::webserver
