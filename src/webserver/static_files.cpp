#include "webserver/static_files.h"

#include "embed/file_tree.h"
#include "util/log.h"
#include "webserver/handlers.h"
#include "httpd/mime.h"
#include "webserver/cors.h"
#include "webserver/pages.h"

namespace tw::webserver {
namespace {

constexpr std::string_view kRoutePrefix = "/static/";
constexpr std::string_view kTreeFolder = "embed/";

// The JavaScript client is meant to be loaded by shops' pages on other origins, as a module too,
// and a module script from another origin runs only when its reply allows that origin.
bool SharedWithOtherOrigins(std::string_view name) { return name == "tarnwell.js" || name == "tarnwell.mjs"; }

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
  reply.SetHeader("Content-Type", httpd::typeByExtension(fileExtension(rest)));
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
