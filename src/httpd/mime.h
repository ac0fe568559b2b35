#pragma once
// Media types by file extension for the static files: a built-in table, overridden by what the
// operating system registers.

#include <map>
#include <string>
#include <string_view>

namespace tw::httpd {

// Extension (lower case, dot included) to media type.
using MimeTable = std::map<std::string, std::string, std::less<>>;

// The media type for `extension` (".css"), matched without regard to case; "" when unknown.
std::string typeByExtension(std::string_view extension);

// The built-in table with `registrations` laid over it (see addMimeRegistration).
MimeTable buildMimeTable(const MimeTable& registrations);

// Records one registration as the service honours it: text types gain "; charset=utf-8", and a
// ".js" registered as plain text is ignored (some systems register it so, which browsers refuse
// to run as a script).
void addMimeRegistration(MimeTable& table, std::string_view extension, std::string_view type);

// Registrations from the text of a mime.types file: "type ext ext ..." lines, "#" comments.
MimeTable parseMimeTypes(std::string_view text);

// The registrations of this system: /etc/mime.types on Linux, the registry on Windows.
MimeTable systemMimeTypes();

}  // namespace tw::httpd
