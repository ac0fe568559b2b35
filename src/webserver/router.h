#pragma once
// The route table and how a request target finds its route.

#include <span>
#include <string>
#include <string_view>

#include "webserver/http.h"

namespace tw::webserver {

// Who may use a route while a user name is configured.
enum class Access {
  kLoggedIn,  // a live login token or HTTP Basic credentials (the login guard)
  kAnyone,
};

// A pattern without a closing slash names one path; with one, every path below it. The
// dispatcher sets `headers` (when given) first, then applies the login guard, then serves: so the
// guard's refusal carries the route's headers, and a route added later is guarded unless it says
// otherwise.
struct Route {
  std::string_view pattern;
  void (*serve)(Request& request, Reply& reply);
  Access access = Access::kLoggedIn;
  void (*headers)(Reply& reply) = nullptr;
};

// The service's routes, in the order they are registered.
std::span<const Route> Routes();

// What to do with a request target.
struct Resolution {
  enum class Kind {
    Serve,       // call `route` with `path`
    Redirect,    // 301 to `location`
    BadRequest,  // the target can't be read (malformed escape, not a path)
    Options,     // "OPTIONS *": an empty 200
    NotFound,    // no pattern matches (a table without "/")
  };
  Kind kind = Kind::BadRequest;
  const Route* route = nullptr;
  std::string path;      // the decoded, clean path the route is served with
  std::string location;  // for Redirect: escaped path plus the original query
};

// Decodes the target's path once, sends paths that aren't clean (or that name a prefix pattern
// without its slash) to their clean form, and picks the route: an exact pattern, else the
// longest prefix pattern that the path begins with.
Resolution Resolve(std::string_view method, std::string_view target, std::span<const Route> routes);

}  // namespace tw::webserver
