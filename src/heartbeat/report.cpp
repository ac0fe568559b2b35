// The report a heartbeat sends.
#include "detecthost/detecthost.h"
#include "heartbeat/heartbeat.h"
#include "twprint/twprint.h"
#include "util/json_write.h"

namespace tw::heartbeat {

std::function<std::optional<std::vector<std::string>>()> getPrinters = [] {
  return twprint::GetAvailablePrinterNames();
};

namespace {

void appendList(std::string& out, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += ',';
    util::json::AppendQuoted(out, (*list)[i]);
  }
  out += ']';
}

void appendMember(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  util::json::AppendQuoted(out, key);
  out += ':';
}

}  // namespace

std::string buildHeartbeatBody(const configuration::Config& config,
                               const std::optional<std::vector<std::string>>& printers,
                               const std::optional<std::vector<std::string>>& ips) {
  std::string out = "{\"printer\":{";
  appendMember(out, "printer");
  util::json::AppendQuoted(out, config.Printer());
  appendMember(out, "available_printers");
  appendList(out, printers);
  appendMember(out, "port");
  util::json::AppendQuoted(out, config.Port());
  appendMember(out, "online");
  util::json::AppendQuoted(out, config.Online());
  appendMember(out, "ip");
  util::json::AppendQuoted(out, config.Host);
  appendMember(out, "ips");
  appendList(out, ips);
  appendMember(out, "version");
  util::json::AppendQuoted(out, config.Version);
  appendMember(out, "params");
  if (!config.HeartBeatParams) {
    out += "null";
  } else {
    // std::map orders its keys bytewise, as the report wants.
    out += '{';
    for (const auto& [key, value] : *config.HeartBeatParams) {
      appendMember(out, key);
      util::json::AppendQuoted(out, value);
    }
    out += '}';
  }
  out += "}}";
  return out;
}

}  // namespace tw::heartbeat
