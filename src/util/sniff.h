#pragma once
// Content-type sniffing after the WHATWG MIME Sniffing standard, as HTTP servers apply it to a
// reply without a Content-Type (looks at no more than the first 512 bytes).

#include <string>
#include <string_view>

namespace tw::util {

// Returns a media type such as "text/html; charset=utf-8", "image/png", "application/pdf" or, when
// nothing matches and the data looks binary, "application/octet-stream".
std::string DetectContentType(std::string_view data);

}  // namespace tw::util
