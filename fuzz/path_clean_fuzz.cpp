// Request paths as the router treats them before serving static files or routing: decoded
// once, then cleaned. Whatever comes in, the clean path is rooted, never climbs above the root,
// has no empty, "." or ".." segment, and cleaning it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "httpd/path.h"

using namespace tw::httpd;

namespace {

void CheckClean(std::string_view clean) {
  if (clean.empty() || clean[0] != '/') std::abort();
  std::string_view body = clean.substr(1);
  if (body.ends_with('/')) body.remove_suffix(1);
  while (!body.empty()) {
    auto slash = body.find('/');
    std::string_view segment = body.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") std::abort();
    if (slash == std::string_view::npos) break;
    body.remove_prefix(slash + 1);
  }
  if (CleanRequestPath(clean) != clean) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  CheckClean(CleanRequestPath(raw));
  if (auto decoded = UnescapePath(raw)) {
    CheckClean(CleanRequestPath(*decoded));
    // A Location header built from a decoded path leads back to the same path.
    auto back = UnescapePath(EscapePath(*decoded));
    if (!back || *back != *decoded) std::abort();
  }
  std::string slash = CleanSlashPath(raw);
  if (CleanSlashPath(slash) != slash) std::abort();
  return 0;
}
