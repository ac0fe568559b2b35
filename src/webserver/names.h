#pragma once
// The HTTP and template names the web routes use, brought into this namespace once.

#include "httpd/form.h"
#include "httpd/http.h"
#include "templates/templates.h"

namespace tw::webserver {

using httpd::BodyFault;
using httpd::Form;
using httpd::Reply;
using httpd::Request;
using templates::FuncMap;
using templates::TemplateSet;
using templates::Value;

}  // namespace tw::webserver
