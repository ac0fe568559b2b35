#pragma once
// A small text template engine for the pages, in the notation of Go's text/template:
//
//   {{.Version}}  {{.Config.ExecPath}}  {{$.Printer}}  {{urlEncode .}}  {{. | html}}
//   {{if .LogoPath}}...{{else}}...{{end}}  {{range $i, $p := .Printers}}...{{end}}
//   {{with .X}}...{{end}}  {{define "content"}}...{{end}}  {{template "content" .}}  {{/* note */}}
//   {{- trims the blanks before, -}} the blanks after.
//
// It is a plain text engine: values are inserted unchanged unless a template passes them
// through `html`. A value that was not supplied prints "<no value>", is false in a condition and
// empty in a loop, so a page rendered without parameters still renders.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"

namespace tw::templates {

// A value handed to a template: nothing, a flag, an integer, a text, a list or a map.
class Value {
 public:
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(bool b) : v_(b) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(std::int64_t i) : v_(i) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(List l) : v_(std::make_shared<const List>(std::move(l))) {}
  Value(Map m) : v_(std::make_shared<const Map>(std::move(m))) {}

  bool IsNil() const { return std::holds_alternative<std::monostate>(v_); }
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* AsInt() const { return std::get_if<std::int64_t>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const List* AsList() const;
  const Map* AsMap() const;

  // Go's truth: nil, false, 0, "" and empty collections are false.
  bool Truth() const;
  // The text form that {{.}} prints: "<no value>" for nil, lists as "[a b]".
  std::string Text() const;
  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::string, std::shared_ptr<const List>,
               std::shared_ptr<const Map>>
      v_;
};

using TemplateFunc = std::function<Result<Value>(std::span<const Value>)>;
using FuncMap = std::map<std::string, TemplateFunc, std::less<>>;

// A set of named templates parsed from one or more texts, executed by name.
class TemplateSet {
 public:
  // `name` receives the top-level text of each parsed file; `funcs` adds to the built-in
  // functions (and, or, not, eq, ne, len, html, print).
  TemplateSet(std::string name, FuncMap funcs);
  ~TemplateSet();
  TemplateSet(TemplateSet&&) noexcept;
  TemplateSet& operator=(TemplateSet&&) noexcept;

  // Parses a file, adding the templates it defines. Top-level text that is only blanks and
  // comments leaves an earlier definition of the main template in place. A file that does not
  // parse adds nothing.
  Result<void> Parse(std::string_view text);

  // Executes template `name` with `data`, appending to `out`. On failure what was written so far
  // stays in `out`.
  Result<void> Execute(std::string& out, std::string_view name, const Value& data) const;

  bool Has(std::string_view name) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};


}  // namespace tw::templates
