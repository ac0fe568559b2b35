#include "httpd/router.h"

#include "httpd/path.h"

namespace tw::httpd {
namespace {

bool IsPrefixPattern(std::string_view pattern) { return !pattern.empty() && pattern.back() == '/'; }

const Route* FindExact(std::string_view path, std::span<const Route> routes) {
  for (const Route& r : routes) {
    if (r.pattern == path) return &r;
  }
  return nullptr;
}

const Route* Match(std::string_view path, std::span<const Route> routes) {
  if (const Route* exact = FindExact(path, routes)) return exact;
  const Route* best = nullptr;
  for (const Route& r : routes) {
    if (IsPrefixPattern(r.pattern) && path.starts_with(r.pattern) &&
        (!best || r.pattern.size() > best->pattern.size())) {
      best = &r;
    }
  }
  return best;
}

// Splits "scheme://authority/path?query" (absolute form) down to "/path?query".
std::string_view OriginForm(std::string_view target) {
  auto scheme = target.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return target;
  for (char c : target.substr(0, scheme)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return target;
  }
  std::string_view rest = target.substr(scheme + 3);
  auto start = rest.find_first_of("/?");
  if (start == std::string_view::npos) return {};
  return rest.substr(start);
}

}  // namespace

Resolution Resolve(std::string_view method, std::string_view target, std::span<const Route> routes) {
  Resolution res;
  if (target == "*") {
    res.kind = method == "OPTIONS" ? Resolution::Kind::Options : Resolution::Kind::BadRequest;
    return res;
  }
  std::string_view origin = OriginForm(target);
  if (origin.data() == target.data() && (target.empty() || target[0] != '/')) return res;  // not a path
  std::string_view rawPath = origin;
  std::string_view query;
  bool hasQuery = false;
  if (auto q = origin.find('?'); q != std::string_view::npos) {
    rawPath = origin.substr(0, q);
    query = origin.substr(q + 1);
    hasQuery = true;
  }
  auto decoded = UnescapePath(rawPath);
  if (!decoded) return res;
  auto withQuery = [&](std::string path) {
    std::string location = EscapePath(path);
    if (hasQuery && !query.empty()) {
      location += '?';
      location += query;
    }
    return location;
  };

  std::string clean = CleanRequestPath(*decoded);
  if (!FindExact(clean, routes) && !IsPrefixPattern(clean) && FindExact(clean + "/", routes)) {
    res.kind = Resolution::Kind::Redirect;
    res.location = withQuery(clean + "/");
    return res;
  }
  if (clean != *decoded) {
    res.kind = Resolution::Kind::Redirect;
    res.location = withQuery(clean);
    return res;
  }
  res.route = Match(clean, routes);
  if (!res.route) {
    res.kind = Resolution::Kind::NotFound;
    return res;
  }
  res.kind = Resolution::Kind::Serve;
  res.path = std::move(clean);
  return res;
}

}  // namespace tw::httpd
