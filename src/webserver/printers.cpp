#include "webserver/printers.h"

#include "twprint/twprint.h"
#include "util/json_write.h"
#include "util/log.h"
#include "webserver/flash.h"
#include "webserver/form.h"
#include "webserver/handlers.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

constexpr std::string_view kPrinterPrefix = "/printer/";

// The five characters that would let a printer name turn into markup inside the notice.
std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string parsePrinterNameFromURL(std::string_view path) {
  if (path.starts_with(kPrinterPrefix)) path.remove_prefix(kPrinterPrefix.size());
  auto decoded = QueryUnescape(path);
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

void printers(Request&, Reply& reply) {
  auto names = twprint::GetAvailablePrinterNames();
  reply.SetStatus(200);
  reply.Write(PrinterListJSON(names, Config->Printer()));
}

void setPrinter(Request& request, Reply& reply) {
  std::string name = parsePrinterNameFromURL(request.Path());
  Config->SetPrinter(name);
  SetFlash(reply, "alert-success", "Default printer is now set to <strong>" + EscapeHTML(name) + "</strong>");
  log::Printf("Set printer to: {}\n", name);
  reply.Redirect(request, "/", 302);
}

}  // namespace tw::webserver
