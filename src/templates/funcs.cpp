#include "templates/funcs.h"

#include <fmt/format.h>

#include <ctime>

#include "util/local_time.h"
#include "util/text.h"

namespace tw::templates {
namespace {

std::string CurrentYear() {
  std::tm local = util::LocalTime(std::time(nullptr));
  return fmt::format("{:04}", local.tm_year + 1900);
}

}  // namespace

FuncMap StandardFuncs() {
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

}  // namespace tw::templates
