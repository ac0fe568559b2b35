// Reading a packing-slip record from the JSON a shop's web application posts.

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "util/json_read.h"
#include "zpl/packlist.h"

namespace tw::zpl {
namespace {

namespace json = util::json;

// Collects the first decoding problem; later ones are dropped, decoding goes on.
struct Problems {
  std::optional<Error> first;
  bool overLimit = false;
  void Add(const Error& e) {
    if (!first) first = e;
  }
  // A field of the wrong type, in words a shop's developer acts on: the field's path (list
  // entries by index) and what it should hold.
  void Add(std::string_view got, std::string_view path, std::string_view want) {
    Add(Error(fmt::format("field \"{}\" should be {}, not {}", path, want, got)));
  }
};

std::string Path(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

// A JSON type as the messages name it: "a string", "an object", "true".
std::string Named(const json::Value& v) {
  switch (v.kind) {
    case json::Value::Kind::Bool:
      return v.boolean ? "true" : "false";
    case json::Value::Kind::Object:
    case json::Value::Kind::Array:
      return fmt::format("an {}", v.TypeName());
    default:
      return fmt::format("a {}", v.TypeName());
  }
}

// null leaves a field as it was, as does a value of the wrong type. A number stands for its text
// as written: shops send order numbers, postcodes and SKUs as numbers as often as as strings.
void ReadText(const json::Value& v, const std::string& path, std::string& field, Problems& problems) {
  if (v.IsNull()) return;
  if (v.IsNumber()) {
    field = v.text;
    return;
  }
  if (!v.IsString()) return problems.Add(Named(v), path, "text");
  field = v.text;
}

void ReadBool(const json::Value& v, const std::string& path, bool& field, Problems& problems) {
  if (v.IsNull()) return;
  if (v.kind != json::Value::Kind::Bool) return problems.Add(Named(v), path, "true or false");
  field = v.boolean;
}

// Numbers are read from their text, so every JSON number gets the nearest double.
void ReadNumber(const json::Value& v, const std::string& path, double& field, Problems& problems) {
  if (v.IsNull()) return;
  if (!v.IsNumber()) return problems.Add(Named(v), path, "a number");
  double parsed = 0;
  auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), parsed);
  if (ec != std::errc() || end != v.text.data() + v.text.size() || !std::isfinite(parsed)) {
    return problems.Add(v.text, path, "a number a price can hold");
  }
  field = parsed;
}

// Calls `member(index, value, path)` for each member whose key selects one of `names`.
template <size_t N, typename F>
void ForMembers(const json::Value& object, const std::array<std::string_view, N>& names, std::string_view parent,
                F&& member) {
  for (const auto& [key, value] : object.members) {
    if (auto index = json::MatchKey(key, names)) member(*index, value, Path(parent, names[*index]));
  }
}

void ReadAddress(const json::Value& v, const std::string& path, Address& a, Problems& problems) {
  if (v.IsNull()) return;
  if (!v.IsObject())
    return problems.Add(Named(v), path, "an address object (Name, Addr1, Addr2, City, State, Postcode)");
  static constexpr std::array<std::string_view, 6> kNames = {"Name", "Addr1", "Addr2", "City", "State", "Postcode"};
  std::string* fields[] = {&a.Name, &a.Addr1, &a.Addr2, &a.City, &a.State, &a.Postcode};
  ForMembers(v, kNames, path, [&](size_t i, const json::Value& value, const std::string& p) {
    ReadText(value, p, *fields[i], problems);
  });
}

void ReadItem(const json::Value& v, const std::string& path, Item& item, Problems& problems) {
  if (v.IsNull()) return;
  if (!v.IsObject()) return problems.Add(Named(v), path, "an item object (Sku, Desc, Price, Qty)");
  static constexpr std::array<std::string_view, 4> kNames = {"Sku", "Desc", "Price", "Qty"};
  ForMembers(v, kNames, path, [&](size_t i, const json::Value& value, const std::string& p) {
    switch (i) {
      case 0:
        ReadText(value, p, item.Sku, problems);
        break;
      case 1:
        ReadText(value, p, item.Desc, problems);
        break;
      case 2:
        ReadNumber(value, p, item.Price, problems);
        break;
      case 3:
        ReadNumber(value, p, item.Qty, problems);
        break;
    }
  });
}

void ReadCustomField(const json::Value& v, const std::string& path, CustomField& field, Problems& problems) {
  if (v.IsNull()) return;
  if (!v.IsObject()) return problems.Add(Named(v), path, "an object with key and value");
  static constexpr std::array<std::string_view, 2> kNames = {"key", "value"};
  ForMembers(v, kNames, path, [&](size_t i, const json::Value& value, const std::string& p) {
    ReadText(value, p, i == 0 ? field.Key : field.Value, problems);
  });
}

// A list read again (a repeated key) is refilled element by element, and cut to the new length.
template <typename T, typename ReadOne>
void ReadList(const json::Value& v, const std::string& path, std::vector<T>& list, Problems& problems,
              ReadOne readOne) {
  if (v.IsNull()) {
    list.clear();
    return;
  }
  if (v.kind != json::Value::Kind::Array) return problems.Add(Named(v), path, "a list");
  if (v.items.size() > kMaxPackListLines) {
    // This problem is the one to report: the record is refused for it.
    problems.overLimit = true;
    problems.first =
        Error(fmt::format("json: too many entries in {}: {}, at most {}", path, v.items.size(), kMaxPackListLines));
    return;
  }
  list.resize(v.items.size());
  for (size_t i = 0; i < v.items.size(); ++i) readOne(v.items[i], fmt::format("{}[{}]", path, i), list[i], problems);
}

}  // namespace

std::optional<Error> ReadPackList(std::string_view body, PackList& into, bool* overLimit) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Error("EOF");
  Result<json::Value> parsed = json::Parse(body, json::Trailing::Ignore, kMaxPackListValues);
  if (!parsed) {
    if (overLimit != nullptr && parsed.error().message == "too many values") *overLimit = true;
    return parsed.error();
  }
  const json::Value& root = *parsed;
  if (root.IsNull()) return std::nullopt;
  if (!root.IsObject()) {
    return Error(fmt::format("the packing slip should be a JSON object, not {}", Named(root)));
  }

  static constexpr std::array<std::string_view, 13> kNames = {
      "order_number",    "date",       "user",  "ship_date",  "shipping_cost", "tax",    "discounts",
      "shipper_address", "to_address", "items", "whitelabel", "custom_fields", "printer"};
  Problems problems;
  ForMembers(root, kNames, "", [&](size_t i, const json::Value& v, const std::string& path) {
    switch (i) {
      case 0:
        ReadText(v, path, into.OrderNumber, problems);
        break;
      case 1:
        ReadText(v, path, into.Date, problems);
        break;
      case 2:
        ReadText(v, path, into.User, problems);
        break;
      case 3:
        ReadText(v, path, into.ShipDate, problems);
        break;
      case 4:
        ReadNumber(v, path, into.ShippingCost, problems);
        break;
      case 5:
        ReadNumber(v, path, into.Tax, problems);
        break;
      case 6:
        ReadNumber(v, path, into.Discounts, problems);
        break;
      case 7:
        ReadAddress(v, path, into.ShipperAddress, problems);
        break;
      case 8:
        ReadAddress(v, path, into.ToAddress, problems);
        break;
      case 9:
        ReadList(v, path, into.Items, problems, ReadItem);
        break;
      case 10:
        ReadBool(v, path, into.Whitelabel, problems);
        break;
      case 11:
        ReadList(v, path, into.CustomFields, problems, ReadCustomField);
        break;
      case 12:
        ReadText(v, path, into.Printer, problems);
        break;
    }
  });
  if (overLimit != nullptr) *overLimit = problems.overLimit;
  return problems.first;
}

}  // namespace tw::zpl
