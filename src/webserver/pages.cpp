#include "webserver/pages.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "configuration/config_file.h"
#include "twprint/twprint.h"
#include "util/json_write.h"
#include "util/log.h"
#include "webserver/cross_site.h"
#include "util/utf8_path.h"
#include "webserver/flash.h"
#include "webserver/form.h"
#include "webserver/handlers.h"
#include "webserver/static_files.h"
#include "webserver/template_funcs.h"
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

std::string ConfigFilePath() { return Config->ExecPath + "/config.json"; }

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

// `path` is UTF-8, as ExecPath is.
Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(util::PathFromUtf8(path), std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail(fmt::format("read {}: {}", path, std::strerror(errno)));
  return text.str();
}

// Where this service answers plain HTTP, as a person or a page elsewhere on the station would
// write it: an empty host listens everywhere, so "localhost" reaches it.
std::string ServerAddress() {
  std::string host = Config->Host.empty() ? std::string("localhost") : Config->Host;
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return "http://" + host + ":" + Config->Port();
}

}  // namespace

Value::Map newTemplateParams() {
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
      {"LogoPath", Value(Config->LogoPath)},
      {"Printer", Value(Config->Printer())},
      {"Printers", Value(std::move(printers))},
      {"Version", Value(Config->Version)},
      {"Host", Value(Config->Host)},
      {"Port", Value(Config->Port())},
      {"Config", ConfigValue(*Config)},
      {"LabelsPrinted", Value(labelsPrinted.load())},
      {"OS", Value(kOS)},
      {"Arch", Value(kArch)},
      {"AlertWarning", Value("")},
      {"AlertSuccess", Value("")},
      {"AlertDanger", Value("")},
      {"ServerAddress", Value(ServerAddress())},
      {"StationDetails", Value(true)},
  };
}

Value::Map publicTemplateParams() {
  return Value::Map{
      {"LogoPath", Value(Config->LogoPath)},
      {"Version", Value(Config->Version)},
      {"OS", Value(kOS)},
      {"Arch", Value(kArch)},
      {"ServerAddress", Value(ServerAddress())},
  };
}

void renderPage(Reply& reply, std::string_view page, const Value& data, PageParseFailure rule) {
  TemplateSet set("layout", templateFuncMap());
  if (auto parsed = set.Parse(getFile("embed/layout.html")); !parsed) {
    throw std::runtime_error(parsed.error().message);
  }
  if (auto parsed = set.Parse(getFile(page)); !parsed && rule == PageParseFailure::kFatal) {
    throw std::runtime_error(parsed.error().message);
  }
  reply.SetStatus(200);
  if (auto done = set.Execute(reply.MutableBody(), "layout", data); !done) log::Println(done.error().message);
}

void homePage(Request& request, Reply& reply) {
  Value::Map params = newTemplateParams();
  params["TrackingPixelUrl"] = Value(buildTrackingPixel({{"version", Config->Version}, {"os", std::string(kOS)}}));
  Result<std::string> notice = GetFlash(reply, request, "alert-success");
  params["AlertSuccess"] = Value(notice ? *notice : std::string());
  Result<std::string> problem = GetFlash(reply, request, "alert-danger");
  params["AlertDanger"] = Value(problem ? *problem : std::string());
  renderPage(reply, "embed/index.html", Value(std::move(params)), PageParseFailure::kFatal);
}

void testPage(Request&, Reply& reply) {
  renderPage(reply, "embed/test.html", Value(newTemplateParams()), PageParseFailure::kIgnore);
}

void info(Request&, Reply& reply) {
  std::string body = "{\n  \"application\": \"Tarnwell Print Server\",\n  \"build_date\": ";
  util::json::AppendQuoted(body, Config->BuildDate);
  body += ",\n  \"version\": ";
  util::json::AppendQuoted(body, Config->Version);
  body += "\n}";
  reply.SetStatus(200);
  reply.Write(body);
}

void editConfig(Request& request, Reply& reply) {
  if (request.Method() == "POST") {
    editConfigPost(request, reply);
  } else {
    editConfigGet(request, reply);
  }
}

void editConfigGet(Request& request, Reply& reply) {
  std::string text;
  if (Result<std::string> file = ReadWholeFile(ConfigFilePath())) {
    text = *std::move(file);
  } else {
    log::Println(file.error().message);
  }
  Value::Map params = newTemplateParams();
  params["config"] = Value(std::move(text));
  Result<std::string> notice = GetFlash(reply, request, "alert-warning");
  params["AlertWarning"] = Value(notice ? *notice : std::string());
  renderPage(reply, "embed/config.html", Value(std::move(params)), PageParseFailure::kIgnore);
}

void editConfigPost(Request& request, Reply& reply) {
  // The form rewrites the service's configuration, so another site's page must not be able to
  // submit it through the user's browser.
  if (refuseCrossSite(request, reply, "change of config.json")) return;
  std::string text = Form::Read(request).PostValue("config");
  if (!text.empty()) {
    // A text the start-up reader refuses would keep the service from starting again: the file
    // keeps what it has and the user gets the text back with the reason.
    configuration::Config trial;
    if (Result<void> parsed = configuration::ParseConfig(text, trial); !parsed) {
      log::Printf("Refused to save config.json: {}", parsed.error().message);
      Value::Map params = newTemplateParams();
      params["config"] = Value(std::move(text));
      params["AlertWarning"] = Value("Not saved: Unable to parse config.json: " + HtmlEscape(parsed.error().message));
      reply.SetStatus(400);
      renderPage(reply, "embed/config.html", Value(std::move(params)), PageParseFailure::kIgnore);
      return;
    }
    // Set first, so that the notice shows even when the write fails.
    SetFlash(reply, "alert-warning", kRestartNotice);
    if (Result<void> written = configuration::WriteConfigFile(ConfigFilePath(), text); !written) {
      log::Println(written.error().message);
    }
  }
  reply.Redirect(request, "/config", 302);
}

}  // namespace tw::webserver
