#pragma once
// Small text helpers shared by every package: ASCII case folding and the two escapers the web
// pages and addresses need. One of each, so that every page escapes the same way.

#include <string>
#include <string_view>

namespace tw::util {

// The text with ASCII letters lower-cased; other bytes (UTF-8 included) unchanged.
std::string AsciiLower(std::string_view text);

// Whether two texts are equal when ASCII letters are compared without case.
bool EqualFold(std::string_view a, std::string_view b);

// Escapes & < > " ' for HTML text and attribute values; NUL becomes U+FFFD.
std::string HtmlEscape(std::string_view text);

// Escapes a URL query component: letters, digits and "-_.~" stay, a blank becomes "+", every
// other byte "%XX" with capital hexadecimal digits.
std::string QueryEscape(std::string_view text);

}  // namespace tw::util
