#include "webserver/pages.h"

#include <filesystem>
#include <stdexcept>

#include "configuration/config_check.h"
#include "configuration/config_file.h"
#include "twprint/twprint.h"
#include "util/json_write.h"
#include "util/log.h"
#include "httpd/cross_site.h"
#include "util/open_file.h"
#include "util/text.h"
#include "util/utf8_path.h"
#include "webserver/default_printer.h"
#include "webserver/devices.h"
#include "webserver/flash.h"
#include "httpd/form.h"
#include "webserver/handlers.h"
#include "webserver/site.h"
#include "webserver/static_files.h"
#include "templates/funcs.h"
#include "webserver/tracking_pixel.h"
#include "webserver/webserver.h"

namespace tw::webserver {
namespace {

// The names Go gives the platform, which the pages show and the tracking image reports.
#if defined(_WIN32)
constexpr std::string_view kOS = "windows";
#elif defined(__APPLE__)
constexpr std::string_view kOS = "darwin";
#else
constexpr std::string_view kOS = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::string_view kArch = "386";
#else
constexpr std::string_view kArch = "unknown";
#endif

constexpr std::string_view kRestartNotice =
    "Changes will take effect the next time you restart the Tarnwell Print Server.";

// The file's name as the log and the page show it: the folder as ExecPath spells it, then
// "/config.json", on every platform.
std::filesystem::path ConfigFilePath(const Site& site) { return util::PathFromUtf8(site.config.ExecPath + "/config.json"); }

// The configuration as the templates see it. Credentials stay out: no page shows them.
Value ConfigValue(const configuration::Config& c) {
  return Value(Value::Map{
      {"Version", Value(c.Version)},
      {"BuildDate", Value(c.BuildDate)},
      {"ExecPath", Value(c.ExecPath)},
      {"Host", Value(c.Host)},
      {"Port", Value(c.Port())},
      {"SecurePort", Value(c.SecurePort)},
      {"Printer", Value(c.Printer())},
      {"UseSSL", Value(c.UseSSL)},
      {"OpenBrowser", Value(c.OpenBrowser)},
      {"LogoPath", Value(c.LogoPath)},
      {"HeartBeatURL", Value(c.HeartBeatURL)},
      {"HeartBeatInterval", Value(std::int64_t{c.HeartBeatInterval})},
      {"Username", Value(c.Username)},
  });
}

// A notice the request carries; a cookie this service did not sign is logged and not shown.
std::string Notice(const Site& site, Reply& reply, Request& request, std::string_view name) {
  Result<std::string> notice = GetFlash(site, reply, request, name);
  if (!notice) {
    log::Printf("Ignored a notice from {}: {}", request.ClientAddress(), notice.error().message);
    return {};
  }
  return *std::move(notice);
}

}  // namespace

void setPagePolicy(Reply& reply) {
  reply.SetHeader("Content-Security-Policy",
                  "default-src 'self'; script-src 'self'; style-src 'self'; img-src * data:; "
                  "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'self'");
}

Value::Map newTemplateParams(Site& site) {
  const configuration::Config& config = site.config;
  std::optional<std::vector<std::string>> names = twprint::GetAvailablePrinterNames();
  Value::List printers;
  std::string listed = "[";
  if (names) {
    for (const std::string& name : *names) {
      if (!printers.empty()) listed += ' ';
      listed += name;
      printers.emplace_back(name);
    }
  }
  listed += ']';
  log::Printf("Available printers: {}\n", listed);

  return Value::Map{
      {"LogoPath", Value(config.LogoPath)},
      {"Printer", Value(config.Printer())},
      {"Printers", Value(std::move(printers))},
      {"Version", Value(config.Version)},
      {"Host", Value(config.Host)},
      {"Port", Value(config.Port())},
      {"Config", ConfigValue(config)},
      {"LabelsPrinted", Value(site.labelsPrinted.load())},
      {"OS", Value(kOS)},
      {"Arch", Value(kArch)},
      {"AlertWarning", Value("")},
      {"AlertSuccess", Value("")},
      {"AlertDanger", Value("")},
      {"ServerAddress", Value(ServiceURL(config, false))},
      {"StationDetails", Value(true)},
  };
}

Value::Map publicTemplateParams(const Site& site) {
  const configuration::Config& config = site.config;
  return Value::Map{
      {"LogoPath", Value(config.LogoPath)},
      {"Version", Value(config.Version)},
      {"OS", Value(kOS)},
      {"Arch", Value(kArch)},
      {"ServerAddress", Value(ServiceURL(config, false))},
  };
}

void renderPage(const Site& site, Reply& reply, std::string_view page, const Value& data, PageParseFailure rule,
                std::initializer_list<std::string_view> parts) {
  TemplateSet set("layout", templates::StandardFuncs());
  if (auto parsed = set.Parse(getFile(site, "embed/layout.html")); !parsed) {
    throw std::runtime_error(parsed.error().message);
  }
  // Templates the page includes, each defining its own part.
  for (std::string_view part : parts) {
    if (auto parsed = set.Parse(getFile(site, part)); !parsed) throw std::runtime_error(parsed.error().message);
  }
  if (auto parsed = set.Parse(getFile(site, page)); !parsed && rule == PageParseFailure::kFatal) {
    throw std::runtime_error(parsed.error().message);
  }
  reply.SetStatus(200);
  setPagePolicy(reply);
  if (auto done = set.Execute(reply.MutableBody(), "layout", data); !done) log::Println(done.error().message);
}

void homePage(Site& site, Request& request, Reply& reply) {
  Value::Map params = newTemplateParams(site);
  params["TrackingPixelUrl"] = Value(buildTrackingPixel({{"version", site.config.Version}, {"os", std::string(kOS)}}));
  params["AlertSuccess"] = Value(Notice(site, reply, request, "alert-success"));
  params["AlertDanger"] = Value(Notice(site, reply, request, "alert-danger"));
  PrinterStanding standing = StandingOf(site, site.config.Printer());
  params["OfferMakeDefault"] = Value(standing.known && !standing.saved);
  AddFirstRunParams(site, params);
  renderPage(site, reply, "embed/index.html", Value(std::move(params)), PageParseFailure::kFatal,
             {"embed/first_run.html"});
}

void testPage(Site& site, Request&, Reply& reply) {
  renderPage(site, reply, "embed/test.html", Value(newTemplateParams(site)), PageParseFailure::kIgnore);
}

void recentJobsPage(Site& site, Request&, Reply& reply) {
  renderPage(site, reply, "embed/recent_jobs.html", Value(newTemplateParams(site)), PageParseFailure::kFatal);
}

void info(Site& site, Request&, Reply& reply) {
  const configuration::Config& config = site.config;
  std::string body = "{\n  \"application\": \"Tarnwell Print Server\",\n  \"build_date\": ";
  util::json::AppendQuoted(body, config.BuildDate);
  body += ",\n  \"version\": ";
  util::json::AppendQuoted(body, config.Version);
  body += "\n}";
  reply.SetStatus(200);
  reply.Write(body);
}

void editConfig(Site& site, Request& request, Reply& reply) {
  if (request.Method() == "POST") {
    editConfigPost(site, request, reply);
  } else {
    editConfigGet(site, request, reply);
  }
}

void editConfigGet(Site& site, Request& request, Reply& reply) {
  std::string text;
  if (Result<std::string> file = util::ReadWholeFile(ConfigFilePath(site))) {
    text = *std::move(file);
  } else {
    log::Println(file.error().message);
  }
  Value::Map params = newTemplateParams(site);
  params["config"] = Value(std::move(text));
  params["AlertWarning"] = Value(Notice(site, reply, request, "alert-warning"));
  renderPage(site, reply, "embed/config.html", Value(std::move(params)), PageParseFailure::kIgnore);
}

void editConfigPost(Site& site, Request& request, Reply& reply) {
  // The form rewrites the service's configuration, so another site's page must not be able to
  // submit it through the user's browser.
  if (httpd::refuseCrossSite(request, reply, "change of config.json")) return;
  std::string text = Form::Read(request).PostValue("config");
  if (!text.empty()) {
    // A text the start-up reader refuses, or one it would read but could not start with (a host
    // not on this machine, a port out of range, a heartbeat address that is not http(s)), would
    // keep the service from starting again: the file keeps what it has and the user gets the text
    // back with the reasons.
    std::string refusal;
    configuration::Config trial;
    if (Result<void> parsed = configuration::ParseConfig(text, trial); !parsed) {
      refusal = "Unable to parse config.json: " + parsed.error().message;
    } else {
      for (const std::string& problem : configuration::ConfigProblems(trial)) {
        refusal += (refusal.empty() ? "" : "; ") + problem;
      }
    }
    if (!refusal.empty()) {
      log::Printf("Refused to save config.json: {}", refusal);
      Value::Map params = newTemplateParams(site);
      params["config"] = Value(std::move(text));
      params["AlertWarning"] = Value("Not saved: " + util::HtmlEscape(refusal));
      reply.SetStatus(400);
      renderPage(site, reply, "embed/config.html", Value(std::move(params)), PageParseFailure::kIgnore);
      return;
    }
    // Set first, so that the notice shows even when the write fails.
    SetFlash(site, reply, "alert-warning", kRestartNotice);
    if (Result<void> written = configuration::WriteConfigFile(ConfigFilePath(site), text); !written) {
      log::Println(written.error().message);
    }
  }
  reply.Redirect(request, "/config", 302);
}

}  // namespace tw::webserver
