#include "webserver/template_funcs.h"

#include <ctime>

#include <fmt/format.h>

#include "util/local_time.h"
#include "util/text.h"

#ifndef TW_TRACKING_PIXEL_URL
#define TW_TRACKING_PIXEL_URL "https://tracking.invalid/trk.gif"
#endif

namespace tw::webserver {
namespace {

std::string CurrentYear() {
  std::tm local = util::LocalTime(std::time(nullptr));
  return fmt::format("{:04}", local.tm_year + 1900);
}

FuncMap MakeFuncMap() {
  FuncMap funcs;
  funcs["urlEncode"] = [](std::span<const Value> args) -> Result<Value> {
    if (args.size() != 1) return Fail(fmt::format("wrong number of args for urlEncode: want 1 got {}", args.size()));
    const std::string* text = args[0].AsString();
    if (!text) return Fail(fmt::format("urlEncode wants a text, got {}", args[0].Text()));
    return Value(util::QueryEscape(*text));
  };
  funcs["currentYear"] = [](std::span<const Value> args) -> Result<Value> {
    if (!args.empty()) return Fail(fmt::format("wrong number of args for currentYear: want 0 got {}", args.size()));
    return Value(CurrentYear());
  };
  return funcs;
}

}  // namespace

FuncMap templateFuncMap() { return MakeFuncMap(); }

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
