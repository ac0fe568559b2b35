#include "webserver/static_files.h"

#include "embed/file_tree.h"
#include "httpd/mime.h"
#include "util/log.h"
#include "webserver/cors.h"
#include "webserver/handlers.h"
#include "webserver/pages.h"

namespace tw::webserver {
namespace {

constexpr std::string_view kRoutePrefix = "/static/";
constexpr std::string_view kTreeFolder = "embed/";

// The JavaScript client is meant to be loaded by shops' pages on other origins, as a module too,
// and a module script from another origin runs only when its reply allows that origin. The
// sample labels are public and the README's examples fetch them from such pages.
bool SharedWithOtherOrigins(std::string_view name) {
  return name == "tarnwell.js" || name == "tarnwell.mjs" || name == "tarnwell.d.ts" || name.starts_with("examples/") ||
         name.starts_with("sample-label-");
}

// ".ts" is MPEG transport stream in the system's types; declarations are read as text.
std::string TypeOf(std::string_view name) {
  if (name.ends_with(".d.ts")) return "text/plain; charset=utf-8";
  return httpd::typeByExtension(fileExtension(name));
}

std::optional<std::string_view> FindInTree(const Site& site, std::string_view name) { return site.files.Find(name); }

}  // namespace

std::string_view fileExtension(std::string_view name) {
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') break;
    if (name[i] == '.') return name.substr(i);
  }
  return {};
}

std::string getFile(const Site& site, std::string_view name) {
  auto content = FindInTree(site, name);
  if (!content) {
    log::Printf("open {}: file does not exist", name);
    return {};
  }
  return std::string(*content);
}

void staticFiles(Site& site, Request& request, Reply& reply) {
  std::string_view rest = request.Path();
  if (rest.starts_with(kRoutePrefix)) rest.remove_prefix(kRoutePrefix.size());
  // Always present, even empty, so that the server never guesses a type from the bytes.
  reply.SetHeader("Content-Type", TypeOf(rest));
  auto content = rest.empty() ? std::nullopt : FindInTree(site, std::string(kTreeFolder) + std::string(rest));
  if (!content) {
    reply.NotFound();
    return;
  }
  if (SharedWithOtherOrigins(rest)) cors::AllowAnyOrigin(reply);
  if (fileExtension(rest) == ".html") setPagePolicy(reply);
  reply.SetStatus(200);
  reply.Write(*content);
}

}  // namespace tw::webserver
