#pragma once
// Files of the embedded tree: the "/static/" route (staticFiles, in handlers.h) and template
// reading for the pages.

#include <string>
#include <string_view>

#include "webserver/site.h"

namespace tw::webserver {

// The content of `name` ("embed/layout.html") from the site's files; logs and gives "" when the
// tree lacks it.
std::string getFile(const Site& site, std::string_view name);

// The extension of a file name: from the last "." after the last slash or backslash, dot
// included; "" when there is none.
std::string_view fileExtension(std::string_view name);

}  // namespace tw::webserver
