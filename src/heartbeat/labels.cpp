// Printing the labels that come back with a heartbeat answer.
#include <array>

#include "heartbeat/heartbeat.h"
#include "twprint/twprint.h"
#include "util/base64.h"
#include "util/json_read.h"
#include "util/log.h"
#include "util/pdf.h"

namespace tw::heartbeat {

namespace {

// The answer's "labels". What can be read is kept even when the error is set: an element that
// is not a text reads as "".
struct Labels {
  std::vector<std::string> texts;
  std::optional<Error> error;
};

Labels readLabels(std::string_view body) {
  Labels out;
  auto value = util::json::Parse(body);
  if (!value) {
    out.error = value.error();
    return out;
  }
  if (value->IsNull()) return out;
  if (!value->IsObject()) {
    out.error = Error(fmt::format("json: cannot unmarshal {} into a heartbeat answer", value->TypeName()));
    return out;
  }
  static constexpr std::array<std::string_view, 1> kKeys = {"labels"};
  for (const auto& [key, member] : value->members) {
    if (!util::json::MatchKey(key, kKeys)) continue;
    if (member.IsNull()) {
      out.texts.clear();
      continue;
    }
    if (member.kind != util::json::Value::Kind::Array) {
      if (!out.error) out.error = Error(fmt::format("json: cannot unmarshal {} into field labels of type []string", member.TypeName()));
      continue;
    }
    out.texts.clear();
    for (const auto& item : member.items) {
      if (item.IsString() || item.IsNull()) {
        out.texts.push_back(item.text);
        continue;
      }
      out.texts.emplace_back();
      if (!out.error) out.error = Error(fmt::format("json: cannot unmarshal {} into field labels of type string", item.TypeName()));
    }
  }
  return out;
}

}  // namespace

void processHeartbeatResp(std::string_view body, const configuration::Config& config, const PrintedJob& printed) {
  if (body.empty()) return;
  Labels labels = readLabels(body);
  if (labels.error) log::Println("Unable to unmarshal heartbeat body from remote: ", labels.error->message);
  for (const std::string& text : labels.texts) {
    auto label = util::DecodeBase64(text);
    if (!label) {
      log::Println("Found labels in heartbeat, but unable to base64 decode: ", label.error().message);
      continue;
    }
    twprint::Printer target(config.Printer());
    if (util::IsPDFFile(*label)) {
      log::Println("Detected PDF, sending to printer without raw option");
      auto job = target.Print(*label);
      if (job && *job && printed) printed(target.Name, **job, std::nullopt);
    } else {
      auto job = target.PrintRaw(*label);
      if (job && printed) printed(target.Name, *job, *label);
    }
  }
}

}  // namespace tw::heartbeat
