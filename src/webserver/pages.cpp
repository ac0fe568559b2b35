#include "webserver/pages.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "twprint/twprint.h"
#include "util/json_write.h"
#include "util/log.h"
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

// Replaces the file's content; a file that did not exist is created owner read-write, others
// read. An existing file keeps its permissions.
Result<void> WriteWholeFile(const std::string& path, std::string_view bytes) {
#ifdef _WIN32
  std::ofstream out(util::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  if (!out) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Fail(fmt::format("write {}: {}", path, std::strerror(errno)));
  return {};
#else
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (file.fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  while (!bytes.empty()) {
    ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(fmt::format("write {}: {}", path, std::strerror(errno)));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  int rc = ::close(file.fd);
  file.fd = -1;
  if (rc != 0) return Fail(fmt::format("close {}: {}", path, std::strerror(errno)));
  return {};
#endif
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "host:port" of an absolute http(s) URL, with the scheme's port made explicit; "" when the URL
// has no such authority.
std::string AuthorityOf(std::string_view url) {
  std::string scheme;
  if (url.starts_with("http://")) {
    scheme = "http";
  } else if (url.starts_with("https://")) {
    scheme = "https";
  } else {
    return {};
  }
  url.remove_prefix(scheme.size() + 3);
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string out = Lower(authority);
  bool hasPort = !out.empty() && out.find(':', out.starts_with('[') ? out.find(']') : 0) != std::string::npos;
  if (!hasPort) out += scheme == "https" ? ":443" : ":80";
  return out;
}

// The request's own "host:port", as the client addressed it.
std::string OwnAuthority(const Request& request) {
  std::string host = request.Header("Host");
  return AuthorityOf((request.Secure() ? "https://" : "http://") + host);
}

}  // namespace

bool isCrossSiteRequest(const Request& request) {
  if (Lower(request.Header("Sec-Fetch-Site")) == "cross-site") return true;
  std::string own = OwnAuthority(request);
  std::string origin = request.Header("Origin");
  if (!origin.empty()) return AuthorityOf(origin) != own;  // "null" and odd schemes name no host of ours
  std::string referer = request.Header("Referer");
  if (!referer.empty()) return AuthorityOf(referer) != own;
  return false;  // not a browser's form post: nothing to tell
}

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
  if (isCrossSiteRequest(request)) {
    log::Printf("Refused a cross-site change of config.json from {} (Origin {}, Referer {})",
                request.ClientAddress(), log::Quote(request.Header("Origin")), log::Quote(request.Header("Referer")));
    reply.Error("Forbidden", 403);
    return;
  }
  std::string text = Form::Read(request).PostValue("config");
  if (!text.empty()) {
    // Set first, so that the notice shows even when the write fails.
    SetFlash(reply, "alert-warning", kRestartNotice);
    if (Result<void> written = WriteWholeFile(ConfigFilePath(), text); !written) {
      log::Println(written.error().message);
    }
  }
  reply.Redirect(request, "/config", 302);
}

}  // namespace tw::webserver
