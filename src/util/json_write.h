#pragma once
// JSON text as Go's encoding/json writes it: the escaping, and the indented layout.

#include <string>
#include <string_view>

namespace tw::util::json {

// Appends `text` as a JSON string: \" \\ \n \r \t, other controls as \u00xx, <, > and & as
// \u003c \u003e \u0026, U+2028/U+2029 escaped, and each byte that is not valid UTF-8 as \ufffd.
void AppendQuoted(std::string& out, std::string_view text);
std::string Quoted(std::string_view text);

// Re-lays compact JSON text with one member or element per line, `indent` per level, the way
// Go's json.MarshalIndent does (empty objects and lists stay {} and []).
std::string Indent(std::string_view compact, std::string_view indent);

}  // namespace tw::util::json
