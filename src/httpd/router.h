#pragma once
// The route table and how a request target finds its route.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace tw::httpd {

// A route's handler: fills the reply for the request.
using Handler = std::function<void(Request& request, Reply& reply)>;
// Headers a route sends with every answer, its refusals included (CORS, content type).
using HeaderSet = std::function<void(Reply& reply)>;

// A pattern without a closing slash names one path; with one, every path below it. The
// dispatcher sets `headers` (when given) first, then, for a guarded route, asks the server's
// guard, then serves: so the guard's refusal carries the route's headers.
struct Route {
  std::string pattern;
  Handler serve;
  bool guarded = true;
  HeaderSet headers;
};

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

}  // namespace tw::httpd
