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
  // Printer names as the spooler matches them: "zebra" is the queue "Zebra".
  funcs["equalFold"] = [](std::span<const Value> args) -> Result<Value> {
    if (args.size() != 2) return Fail(fmt::format("wrong number of args for equalFold: want 2 got {}", args.size()));
    const std::string* a = args[0].AsString();
    const std::string* b = args[1].AsString();
    if (!a || !b) return Fail("equalFold wants two texts");
    return Value(util::EqualFold(*a, *b));
  };
  funcs["currentYear"] = [](std::span<const Value> args) -> Result<Value> {
    if (!args.empty()) return Fail(fmt::format("wrong number of args for currentYear: want 0 got {}", args.size()));
    return Value(CurrentYear());
  };
  return funcs;
}

}  // namespace tw::templates
