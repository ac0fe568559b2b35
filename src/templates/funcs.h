#pragma once
// The functions every page template may call besides the built-in ones.

#include "templates/templates.h"

namespace tw::templates {

// "urlEncode" (a text escaped as a URL query component) and "currentYear" (local, four digits).
FuncMap StandardFuncs();

}  // namespace tw::templates
