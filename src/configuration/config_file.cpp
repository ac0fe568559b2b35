#include "configuration/config_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "util/json_read.h"
#include "util/json_write.h"
#include "util/open_file.h"
#include "util/utf8_path.h"
#include "util/replace_file.h"

namespace tw::configuration {
namespace json = util::json;

const std::string_view kDefaultConfigFile =
    "{\n"
    "    \"host\": \"localhost\",\n"
    "    \"port\": \"8080\",\n"
    "    \"secure_port\": \"8081\",\n"
    "    \"printer\": \"my_printer9000\",\n"
    "    \"open_browser\": true,\n"
    "    \"use_ssl\": false\n"
    "}";

namespace {

// The file keys, in record order (also the order of the rewritten file).
enum Key { kHost, kPort, kSecurePort, kPrinter, kOpenBrowser, kUsername, kPassword, kHeartBeatURL,
           kHeartBeatInterval, kHeartBeatParams, kUseSSL, kLogoPath, kQueues, kAllowedHosts, kPrinterAddresses };
constexpr std::array<std::string_view, 15> kKeys = {
    "host",     "port",           "secure_port",         "printer",           "open_browser", "username", "password",
    "heart_beat_url", "heart_beat_interval", "heart_beat_params", "use_ssl",      "logo_path", "queues",
    "allowed_hosts", "printer_addresses"};

std::string FieldName(Key key) { return "Config." + std::string(kKeys[key]); }

// A text field; null keeps what the field held.
Result<void> ReadText(const json::Value& v, Key key, std::string& field) {
  if (v.IsNull()) return {};
  auto text = json::AsString(v, FieldName(key));
  if (!text) return std::unexpected(text.error());
  field = std::move(*text);
  return {};
}

Result<void> ReadFlag(const json::Value& v, Key key, bool& field) {
  if (v.IsNull()) return {};
  auto flag = json::AsBool(v, FieldName(key));
  if (!flag) return std::unexpected(flag.error());
  field = *flag;
  return {};
}

Result<void> ReadInt32(const json::Value& v, Key key, std::int32_t& field) {
  if (v.IsNull()) return {};
  auto number = json::AsInt32(v, FieldName(key));
  if (!number) return std::unexpected(number.error());
  field = *number;
  return {};
}

Result<void> ReadMap(const json::Value& v, Key key, std::optional<StringMap>& field) {
  if (v.IsNull()) {
    field.reset();
    return {};
  }
  auto map = json::AsStringMap(v, FieldName(key));
  if (!map) return std::unexpected(map.error());
  field = std::move(*map);
  return {};
}

Result<void> ReadQueues(const json::Value& v, std::optional<std::vector<StringMap>>& field) {
  if (v.IsNull()) {
    field.reset();
    return {};
  }
  if (v.kind != json::Value::Kind::Array) {
    return Fail(fmt::format("json: cannot unmarshal {} into Go struct field {} of type []map[string]string",
                            v.TypeName(), FieldName(kQueues)));
  }
  std::vector<StringMap> queues;
  queues.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    if (item.IsNull()) {
      queues.emplace_back();
      continue;
    }
    auto map = json::AsStringMap(item, FieldName(kQueues));
    if (!map) return std::unexpected(map.error());
    queues.push_back(std::move(*map));
  }
  field = std::move(queues);
  return {};
}

// A list of texts; null leaves the list absent, a null item is an empty text.
Result<void> ReadTextList(const json::Value& v, Key key, std::optional<std::vector<std::string>>& field) {
  if (v.IsNull()) {
    field.reset();
    return {};
  }
  if (v.kind != json::Value::Kind::Array) {
    return Fail(fmt::format("json: cannot unmarshal {} into Go struct field {} of type []string", v.TypeName(),
                            FieldName(key)));
  }
  std::vector<std::string> texts;
  texts.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    texts.emplace_back();
    if (item.IsNull()) continue;
    auto text = json::AsString(item, FieldName(key));
    if (!text) return std::unexpected(text.error());
    texts.back() = std::move(*text);
  }
  field = std::move(texts);
  return {};
}

Result<void> ReadMember(const json::Value& v, Key key, Config& c) {
  switch (key) {
    case kHost: return ReadText(v, key, c.Host);
    case kPort: {
      std::string port = c.Port();
      auto ok = ReadText(v, key, port);
      if (ok) c.SetPort(std::move(port));
      return ok;
    }
    case kSecurePort: return ReadText(v, key, c.SecurePort);
    case kPrinter: {
      std::string printer = c.Printer();
      auto ok = ReadText(v, key, printer);
      if (ok) c.SetPrinter(std::move(printer));
      return ok;
    }
    case kOpenBrowser: return ReadFlag(v, key, c.OpenBrowser);
    case kUsername: return ReadText(v, key, c.Username);
    case kPassword: return ReadText(v, key, c.Password);
    case kHeartBeatURL: return ReadText(v, key, c.HeartBeatURL);
    case kHeartBeatInterval: return ReadInt32(v, key, c.HeartBeatInterval);
    case kHeartBeatParams: return ReadMap(v, key, c.HeartBeatParams);
    case kUseSSL: return ReadFlag(v, key, c.UseSSL);
    case kLogoPath: return ReadText(v, key, c.LogoPath);
    case kQueues: return ReadQueues(v, c.Queues);
    case kAllowedHosts: return ReadTextList(v, key, c.AllowedHosts);
    case kPrinterAddresses: return ReadMap(v, key, c.PrinterAddresses);
  }
  return {};
}

void AppendMap(std::string& out, const StringMap& map) {
  // std::map already iterates in ascending byte order of its keys.
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ',';
    first = false;
    json::AppendQuoted(out, k);
    out += ':';
    json::AppendQuoted(out, v);
  }
  out += '}';
}

}  // namespace

Result<void> ParseConfig(std::string_view text, Config& config) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (doc->IsNull()) return {};
  if (!doc->IsObject()) {
    return Fail(fmt::format("json: cannot unmarshal {} into Go value of type configuration.Config", doc->TypeName()));
  }
  // Every member is decoded in file order, so a later duplicate overwrites an earlier one. The
  // first type error is reported once the whole object has been read.
  std::optional<Error> firstError;
  for (const auto& [name, value] : doc->members) {
    auto index = json::MatchKey(name, kKeys);
    if (!index) continue;
    if (auto ok = ReadMember(value, static_cast<Key>(*index), config); !ok && !firstError) firstError = ok.error();
  }
  if (firstError) return std::unexpected(*firstError);
  return {};
}

std::string MarshalConfig(const Config& c) {
  std::string out = "{";
  auto key = [&](Key k) {
    if (k != kHost) out += ',';
    json::AppendQuoted(out, kKeys[k]);
    out += ':';
  };
  auto text = [&](Key k, std::string_view v) {
    key(k);
    json::AppendQuoted(out, v);
  };
  auto flag = [&](Key k, bool v) {
    key(k);
    out += v ? "true" : "false";
  };
  text(kHost, c.Host);
  text(kPort, c.Port());
  text(kSecurePort, c.SecurePort);
  text(kPrinter, c.Printer());
  flag(kOpenBrowser, c.OpenBrowser);
  text(kUsername, c.Username);
  text(kPassword, c.Password);
  text(kHeartBeatURL, c.HeartBeatURL);
  key(kHeartBeatInterval);
  out += std::to_string(c.HeartBeatInterval);
  key(kHeartBeatParams);
  if (c.HeartBeatParams) {
    AppendMap(out, *c.HeartBeatParams);
  } else {
    out += "null";
  }
  flag(kUseSSL, c.UseSSL);
  text(kLogoPath, c.LogoPath);
  key(kQueues);
  if (c.Queues) {
    out += '[';
    for (size_t i = 0; i < c.Queues->size(); ++i) {
      if (i) out += ',';
      AppendMap(out, (*c.Queues)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
  key(kAllowedHosts);
  if (c.AllowedHosts) {
    out += '[';
    for (size_t i = 0; i < c.AllowedHosts->size(); ++i) {
      if (i) out += ',';
      json::AppendQuoted(out, (*c.AllowedHosts)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
  // Written only when set, so that files without it keep the form they had.
  if (c.PrinterAddresses) {
    key(kPrinterAddresses);
    AppendMap(out, *c.PrinterAddresses);
  }
  out += '}';
  return json::Indent(out, "  ");
}

Result<void> WriteConfigFile(const std::filesystem::path& file, std::string_view bytes) {
  // A torn config.json stops the next start, so the old file stays whole until the new one is.
  return util::ReplaceFile(file, bytes);
}

Result<std::string> ReadConfigFile(const std::filesystem::path& file) { return util::ReadWholeFile(file); }

namespace {

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `name` is what a save of `file` writes before renaming it into place: ".config.json."
// and six letters or digits; on Windows the system's "cfgXXXX.tmp" (one to four hex digits).
bool IsUnfinishedSave(std::string_view name, std::string_view file) {
  std::string prefix = "." + std::string(file) + ".";
  if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
      std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), IsAlnum)) {
    return true;
  }
#ifdef _WIN32
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::string n = lower(name);
  if (n.size() >= 8 && n.size() <= 11 && n.starts_with("cfg") && n.ends_with(".tmp")) {
    return std::all_of(n.begin() + 3, n.end() - 4, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
#endif
  return false;
}

}  // namespace

int RemoveUnfinishedSaves(const std::filesystem::path& file) {
  std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const std::string name = util::PathToUtf8(file.filename());
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // A link is left alone: what it points to may not be ours.
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    if (!IsUnfinishedSave(util::PathToUtf8(it->path().filename()), name)) continue;
    std::error_code removeError;
    if (std::filesystem::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

}  // namespace tw::configuration
