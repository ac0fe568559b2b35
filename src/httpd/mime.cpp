#include "httpd/mime.h"
#include "util/text.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tw::httpd {
namespace {

const MimeTable& BuiltinTypes() {
  static const MimeTable table = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  return table;
}

}  // namespace

void addMimeRegistration(MimeTable& table, std::string_view extension, std::string_view type) {
  std::string ext = util::AsciiLower(extension);
  std::string value(type);
  std::string base = util::AsciiLower(value.substr(0, value.find(';')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base.empty() || base.find('/') == std::string::npos) return;
  if (ext == ".js" && base == "text/plain") return;
  if (base.starts_with("text/") && util::AsciiLower(value).find("charset=") == std::string::npos) {
    value = base + "; charset=utf-8";
  }
  table[ext] = value;
}

MimeTable parseMimeTypes(std::string_view text) {
  MimeTable table;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string type, ext;
    if (!(fields >> type) || type.starts_with('#')) continue;
    while (fields >> ext) {
      if (ext.starts_with('#')) break;
      addMimeRegistration(table, "." + ext, type);
    }
  }
  return table;
}

MimeTable buildMimeTable(const MimeTable& registrations) {
  MimeTable table = BuiltinTypes();
  for (const auto& [ext, type] : registrations) table[ext] = type;
  return table;
}

std::string typeByExtension(std::string_view extension) {
  // The system's registrations are read once, on first use, as a browser's user would expect
  // them to be fixed for the life of the process.
  static const MimeTable table = buildMimeTable(systemMimeTypes());
  auto it = table.find(util::AsciiLower(extension));
  return it == table.end() ? std::string() : it->second;
}

}  // namespace tw::httpd
