// Keeping a printer as the default across restarts: the home page's "Make default" button.

#include <filesystem>

#include "configuration/config_file.h"
#include "twprint/twprint.h"
#include "util/log.h"
#include "httpd/cross_site.h"
#include "webserver/default_printer.h"
#include "webserver/flash.h"
#include "httpd/form.h"
#include "webserver/handlers.h"
#include "webserver/pages.h"
#include "util/text.h"
#include "util/utf8_path.h"

namespace tw::webserver {

// Rewrites config.json with `printer` in place of its printer setting. The file goes through the
// configuration's own reader and writer, so stored secrets stay encrypted exactly as they are
// and the file keeps the form start-up writes it in. A file that does not read as the
// configuration is left alone: replacing it would lose whatever the user had in it.
Result<void> SavePrinterSetting(const std::filesystem::path& file, const std::string& printer) {
  Result<std::string> text = configuration::ReadConfigFile(file);
  if (!text) return Fail(text.error().message);
  configuration::Config saved;
  if (Result<void> parsed = configuration::ParseConfig(*text, saved); !parsed) {
    return Fail("config.json could not be read as the configuration (" + parsed.error().message +
                "); fix it in the editor first");
  }
  saved.SetPrinter(printer);
  return configuration::WriteConfigFile(file, configuration::MarshalConfig(saved));
}

namespace {

// The spooler's own spelling of `name` when it knows such a printer. Queue names compare without
// letter case there, so "zebra" is the queue "Zebra"; what is saved is the spooler's spelling.
// nullopt when it knows none; an error when it can't be asked.
Result<std::optional<std::string>> KnownPrinter(std::string_view name) {
  std::optional<std::vector<std::string>> names = twprint::GetAvailablePrinterNames();
  if (!names) return Fail("the spooler could not be asked for its printers");
  for (const std::string& known : *names) {
    if (util::EqualFold(known, name)) return std::optional<std::string>(known);
  }
  return std::optional<std::string>();
}

// The printer config.json names; "" when the file can't be read as the configuration.
std::string SavedPrinter(const Site& site) {
  Result<std::string> text = configuration::ReadConfigFile(util::PathFromUtf8(site.config.ExecPath) / "config.json");
  if (!text) return {};
  configuration::Config saved;
  if (!configuration::ParseConfig(*text, saved)) return {};
  return saved.Printer();
}

}  // namespace

PrinterStanding StandingOf(const Site& site, std::string_view printer) {
  PrinterStanding standing;
  std::string saved = SavedPrinter(site);
  standing.saved = !saved.empty() && util::EqualFold(saved, printer);
  Result<std::optional<std::string>> known = KnownPrinter(printer);
  standing.known = known && known->has_value();
  return standing;
}

void makeDefaultPrinter(Site& site, Request& request, Reply& reply) {
  if (request.Method() != "POST") {
    reply.SetHeader("Allow", "POST");
    reply.Error("Method Not Allowed", 405);
    return;
  }
  // Read before any refusal: a body left unread would be taken for the next request on a
  // kept-alive connection.
  std::string name = Form::Read(request).PostValue("printer");
  // This rewrites config.json, so another site's page must not be able to send it through the
  // user's browser.
  if (httpd::refuseCrossSite(request, reply, "change of the default printer")) return;
  if (name.empty()) {
    reply.Error("Bad Request: the form names no printer", 400);
    return;
  }
  // A name the spooler doesn't know would make every later label fail, after a restart too.
  Result<std::optional<std::string>> known = KnownPrinter(name);
  if (!known) {
    log::Printf("Not making {} the default printer: {}", name, known.error().message);
    reply.Error("Bad Gateway: " + known.error().message + "; the default printer is unchanged", 502);
    return;
  }
  if (!*known) {
    log::Printf("Not making {} the default printer: the spooler knows no such printer", name);
    reply.Error("Conflict: the spooler knows no printer named " + name + "; the default printer is unchanged", 409);
    return;
  }
  name = **known;
  // The running service takes the printer at once, whether or not the file can be written.
  site.config.SetPrinter(name);
  std::string shown = "<strong>" + util::HtmlEscape(name) + "</strong>";
  if (Result<void> saved = SavePrinterSetting(util::PathFromUtf8(site.config.ExecPath) / "config.json", name)) {
    log::Printf("Saved default printer to config.json: {}", name);
    SetFlash(site, reply, "alert-success",
             shown + " is now the default printer, also after a restart (saved in config.json).");
  } else {
    log::Println("Unable to save the default printer:", saved.error().message);
    SetFlash(site, reply, "alert-danger",
             "Labels go to " + shown + " until the service stops, but it could not be saved as the default: " +
                 util::HtmlEscape(saved.error().message));
  }
  reply.Redirect(request, "/", 302);
}

}  // namespace tw::webserver
