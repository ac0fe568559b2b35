#pragma once
// JSON reading with the decoding rules the service's peers expect (those of Go's encoding/json):
// object members keep file order and duplicates, numbers keep their kind, invalid UTF-8 in
// strings reads as U+FFFD, and record keys match exactly first, then without regard to case.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace tw::util::json {

struct Value {
  enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
  // Declared here and defaulted in json_read.cpp: `members` holds pairs of this very type, which
  // clang's library checks cannot instantiate while Value is still incomplete.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  double number = 0;
  std::string text;  // a string's value, or a number's text as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;  // file order, duplicates kept

  bool IsNull() const { return kind == Kind::Null; }
  bool IsObject() const { return kind == Kind::Object; }
  bool IsString() const { return kind == Kind::String; }
  bool IsNumber() const { return kind == Kind::Integer || kind == Kind::Unsigned || kind == Kind::Float; }
  // A short name of the JSON type for error texts ("string", "number", "object", ...).
  std::string_view TypeName() const;
};

enum class Trailing {
  Refuse,  // the whole text must be one value (surrounding blanks allowed)
  Ignore,  // read the first value; whatever follows it is not looked at
};

// Parses JSON text. A byte-order mark is a syntax error. Nesting is limited to 10000 levels, and
// the tree to `maxValues` values (each costs about a hundred bytes, whatever its text's length):
// past that the text reads as an error.
Result<Value> Parse(std::string_view text, Trailing trailing = Trailing::Refuse, std::size_t maxValues = SIZE_MAX);

// Which of `names` a member key selects: the exact name if present, else the first name equal
// to the key without regard to letter case; nullopt when none.
std::optional<size_t> MatchKey(std::string_view key, std::span<const std::string_view> names);

// Reads a value that must be a string (or null, which gives nullopt via `present`).
// Helpers for record decoding; each returns an error text naming the key and the wrong type.
Result<std::string> AsString(const Value& v, std::string_view key);
Result<std::int32_t> AsInt32(const Value& v, std::string_view key);
Result<bool> AsBool(const Value& v, std::string_view key);
// An object whose values are all strings; later duplicate keys win.
Result<std::map<std::string, std::string>> AsStringMap(const Value& v, std::string_view key);

}  // namespace tw::util::json
