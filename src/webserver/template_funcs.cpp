#include "webserver/template_funcs.h"

#include <ctime>

#include <fmt/format.h>

#include "util/local_time.h"

#ifndef TW_TRACKING_PIXEL_URL
#define TW_TRACKING_PIXEL_URL "https://tracking.invalid/trk.gif"
#endif

namespace tw::webserver {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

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
    return Value(urlEncode(*text));
  };
  funcs["currentYear"] = [](std::span<const Value> args) -> Result<Value> {
    if (!args.empty()) return Fail(fmt::format("wrong number of args for currentYear: want 0 got {}", args.size()));
    return Value(CurrentYear());
  };
  return funcs;
}

}  // namespace

const FuncMap& templateFuncMap() {
  static const FuncMap funcs = MakeFuncMap();
  return funcs;
}

std::string urlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string encodeQuery(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {  // std::map keeps the keys sorted
    if (!out.empty()) out += '&';
    out += urlEncode(key) + "=" + urlEncode(value);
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
