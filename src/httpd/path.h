#pragma once
// Request paths the way browsers and HTTP clients expect a server to treat them: percent
// escapes decoded once, "." and ".." segments and doubled slashes cleaned away.

#include <string>
#include <string_view>

#include "util/error.h"

namespace tw::httpd {

// Lexically cleans a slash-separated path: collapses doubled slashes, drops "." segments and
// resolves ".." against the segment before it (never above the root). "" becomes ".".
std::string CleanSlashPath(std::string_view path);

// The form a request path is served under: rooted, cleaned, and keeping a closing slash.
std::string CleanRequestPath(std::string_view path);

// Decodes each "%XX" once; "+" stays as it is. A "%" not followed by two hexadecimal digits is
// an error naming the bad escape.
Result<std::string> UnescapePath(std::string_view escaped);

// Escapes a path for a Location header: unreserved characters, "/" and the sub-delimiters that
// a path may hold stay; everything else becomes "%XX".
std::string EscapePath(std::string_view path);

}  // namespace tw::httpd
