#pragma once
// The service's cross-origin header sets, in one place: which routes other sites' pages may call
// and read, and what they may send.

#include "webserver/names.h"

namespace tw::webserver::cors {

// Any origin may read the answer.
void AllowAnyOrigin(Reply& reply);
// The print routes: any origin, the methods and request headers pages send, and calls from public
// sites into this private address.
void PrintRoute(Reply& reply);
// The JSON routes that pages of other sites may read ("/printers", "/jobs/", "/status").
void JsonRoute(Reply& reply);
// "/packlist": the print route's set for a JSON body.
void PacklistRoute(Reply& reply);

}  // namespace tw::webserver::cors
