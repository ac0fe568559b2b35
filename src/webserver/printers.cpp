#include "webserver/printers.h"

#include "httpd/form.h"
#include "twprint/twprint.h"
#include "util/json_write.h"
#include "util/log.h"
#include "util/text.h"
#include "webserver/default_printer.h"
#include "webserver/flash.h"
#include "webserver/handlers.h"

namespace tw::webserver {
namespace {

constexpr std::string_view kPrinterPrefix = "/printer/";

}  // namespace

std::string parsePrinterNameFromURL(std::string_view path) {
  if (path.starts_with(kPrinterPrefix)) path.remove_prefix(kPrinterPrefix.size());
  auto decoded = httpd::QueryUnescape(path);
  return decoded ? *decoded : std::string(path);
}

std::string PrinterListJSON(const std::optional<std::vector<std::string>>& names, std::string_view defaultPrinter) {
  if (!names || names->empty()) return "null";
  std::string out = "[";
  for (const auto& name : *names) {
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    util::json::AppendQuoted(out, name);
    out += name == defaultPrinter ? ",\"default\":true}" : ",\"default\":false}";
  }
  out += ']';
  return out;
}

void printers(Site& site, Request&, Reply& reply) {
  auto names = twprint::GetAvailablePrinterNames();
  reply.SetStatus(200);
  reply.Write(PrinterListJSON(names, site.config.Printer()));
}

void setPrinter(Site& site, Request& request, Reply& reply) {
  std::string name = parsePrinterNameFromURL(request.Path());
  site.config.SetPrinter(name);
  // The choice lasts for this run only; the notice says so and offers to keep it when that is
  // possible (the home page's "Make default" button, below the notice).
  std::string notice = "Printing to <strong>" + util::HtmlEscape(name) + "</strong>";
  PrinterStanding standing = StandingOf(site, name);
  if (standing.saved) {
    notice += ", the default printer.";
  } else if (!standing.known) {
    notice += " until the service restarts, but the spooler knows no printer of that name.";
  } else {
    notice += " until the service restarts.  <a href=\"#make-default\" class=\"alert-link\">Make it the default</a>";
  }
  SetFlash(site, reply, "alert-success", notice);
  log::Printf("Set printer to: {}\n", name);
  reply.Redirect(request, "/", 302);
}

}  // namespace tw::webserver
