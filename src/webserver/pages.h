#pragma once

#include <initializer_list>
// The web pages: every page is the frame layout.html around one page template, rendered from the
// embedded tree on each request with the common parameters.

#include <string_view>

#include "webserver/names.h"
#include "webserver/site.h"

namespace tw::webserver {

// The parameters every page gets: LogoPath, Printer, Printers, Version, Host, Port, Config,
// LabelsPrinted, OS, Arch, AlertWarning, AlertSuccess, AlertDanger, ServerAddress ("http://host:port"),
// StationDetails. Asks the spooler for the printer names.
Value::Map newTemplateParams(Site& site);

// What a page may show before anyone has logged in: the logo, the version and the address the
// service answers on; nothing about the station's printers or its work.
Value::Map publicTemplateParams(const Site& site);

// Sends the policy every page of the service carries: scripts, styles and connections only from
// the service itself, never inline, so that markup that found its way into a page (a planted
// notice, a crafted setting) can't run. Pictures may come from anywhere: `logo_path` may name
// another server, and the home page fetches its tracking image.
void setPagePolicy(Reply& reply);

// How a page template that does not parse is treated: the home page cannot show anything
// without it, the others render their frame and log the failure.
enum class PageParseFailure { kFatal, kIgnore };

// Renders the frame with the page template `page` ("embed/test.html") into the reply's body.
// A frame that does not parse (or a fatal page) throws, which makes the server drop the
// connection without a reply; a failure while rendering is logged and the partial page stays.
void renderPage(const Site& site, Reply& reply, std::string_view page, const Value& data, PageParseFailure rule,
                std::initializer_list<std::string_view> parts = {});

// The parts of the configuration editor.
void editConfigGet(Site& site, Request& request, Reply& reply);
void editConfigPost(Site& site, Request& request, Reply& reply);

}  // namespace tw::webserver
