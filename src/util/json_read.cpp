#include "util/json_read.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace tw::util::json {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

namespace {

constexpr size_t kMaxDepth = 10000;

// Builds our Value tree from nlohmann's SAX events, which keep member order and duplicates.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(std::size_t maxValues) : valuesLeft_(maxValues) {}
  Value root;
  std::string error;

  bool null() override { return Add(Value{}); }
  bool boolean(bool val) override {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = val;
    return Add(std::move(v));
  }
  bool number_integer(number_integer_t val) override {
    Value v;
    v.kind = Value::Kind::Integer;
    v.integer = val;
    v.text = std::to_string(val);
    return Add(std::move(v));
  }
  bool number_unsigned(number_unsigned_t val) override {
    Value v;
    v.kind = Value::Kind::Unsigned;
    v.unsignedInteger = val;
    v.text = std::to_string(val);
    return Add(std::move(v));
  }
  bool number_float(number_float_t val, const string_t& s) override {
    Value v;
    v.kind = Value::Kind::Float;
    v.number = val;
    v.text = s;
    return Add(std::move(v));
  }
  bool string(string_t& val) override {
    Value v;
    v.kind = Value::Kind::String;
    v.text = std::move(val);
    return Add(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Value v;
    v.kind = Value::Kind::Object;
    return Open(std::move(v));
  }
  bool key(string_t& val) override {
    stack_.back()->members.emplace_back(std::move(val), Value{});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Value v;
    v.kind = Value::Kind::Array;
    return Open(std::move(v));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // nlohmann's texts start with "[json.exception.parse_error.101] "; keep the readable part.
    if (auto cut = error.find("] "); cut != std::string::npos) error = error.substr(cut + 2);
    (void)position;
    return false;
  }

 private:
  Value* Slot() {
    if (stack_.empty()) return &root;
    Value* top = stack_.back();
    if (top->kind == Value::Kind::Array) return &top->items.emplace_back();
    return &top->members.back().second;
  }
  bool Counted() {
    if (valuesLeft_ == 0) {
      error = "too many values";
      return false;
    }
    --valuesLeft_;
    return true;
  }
  bool Add(Value v) {
    if (!Counted()) return false;
    *Slot() = std::move(v);
    return true;
  }
  bool Open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      error = "exceeded max depth";
      return false;
    }
    if (!Counted()) return false;
    Value* slot = Slot();
    *slot = std::move(v);
    stack_.push_back(slot);
    return true;
  }
  std::vector<Value*> stack_;
  std::size_t valuesLeft_;
};

// Replaces each byte that is not part of valid UTF-8 with U+FFFD. Outside strings such bytes
// are syntax errors either way; inside strings this is how the value reads.
std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      unsigned char n = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
      bool ok = cont(1) && cont(2) && !(c == 0xE0 && n < 0xA0) && !(c == 0xED && n > 0x9F);
      len = ok ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      unsigned char n = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
      bool ok = cont(1) && cont(2) && cont(3) && !(c == 0xF0 && n < 0x90) && !(c == 0xF4 && n > 0x8F);
      len = ok ? 4 : 0;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return SanitizeUtf8(s) == s;
  }
  return true;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::unexpected<Error> WrongType(const Value& v, std::string_view key, std::string_view want) {
  std::string got(v.TypeName());
  if (v.IsNumber()) got += " " + v.text;
  return Fail(fmt::format("json: cannot unmarshal {} into field {} of type {}", got, key, want));
}

}  // namespace

std::string_view Value::TypeName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Integer:
    case Kind::Unsigned:
    case Kind::Float: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

Result<Value> Parse(std::string_view text, Trailing trailing, std::size_t maxValues) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Fail("invalid character 'ï' looking for beginning of value");
  }
  Builder builder(maxValues);
  bool ok;
  if (IsValidUtf8(text)) {
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
                                   trailing == Trailing::Refuse);
  } else {
    std::string clean = SanitizeUtf8(text);
    ok = nlohmann::json::sax_parse(clean, &builder, nlohmann::json::input_format_t::json,
                                   trailing == Trailing::Refuse);
  }
  if (!ok) return Fail(builder.error.empty() ? std::string("unexpected end of JSON input") : builder.error);
  return std::move(builder.root);
}

std::optional<size_t> MatchKey(std::string_view key, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (EqualFold(names[i], key)) return i;
  }
  return std::nullopt;
}

Result<std::string> AsString(const Value& v, std::string_view key) {
  if (v.IsNull()) return std::string();
  if (!v.IsString()) return WrongType(v, key, "string");
  return v.text;
}

Result<std::int32_t> AsInt32(const Value& v, std::string_view key) {
  if (v.IsNull()) return 0;
  if (v.kind == Value::Kind::Integer && v.integer >= std::numeric_limits<std::int32_t>::min() &&
      v.integer <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(v.integer);
  }
  if (v.kind == Value::Kind::Unsigned && v.unsignedInteger <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(v.unsignedInteger);
  }
  return WrongType(v, key, "int32");
}

Result<bool> AsBool(const Value& v, std::string_view key) {
  if (v.IsNull()) return false;
  if (v.kind != Value::Kind::Bool) return WrongType(v, key, "bool");
  return v.boolean;
}

Result<std::map<std::string, std::string>> AsStringMap(const Value& v, std::string_view key) {
  std::map<std::string, std::string> out;
  if (!v.IsObject()) return WrongType(v, key, "map[string]string");
  for (const auto& [k, member] : v.members) {
    if (member.IsNull()) {
      out[k] = "";  // a null stores the zero value, replacing an earlier duplicate
      continue;
    }
    if (!member.IsString()) return WrongType(member, key, "string");
    out[k] = member.text;
  }
  return out;
}

}  // namespace tw::util::json
