#include "startup/queue_message.h"

#include <array>
#include <mutex>
#include <optional>

#include "util/base64.h"
#include "util/json_read.h"
#include "util/log.h"

namespace tw::startup {

namespace {

std::mutex printerConnMu;
std::unique_ptr<QueueTarget> printerConn;  // guarded by printerConnMu

// The JSON form, read with the same key rules as config.json; nullopt for anything that is not
// an object of strings.
std::optional<Message> readMessage(std::string_view text) {
  auto value = util::json::Parse(text);
  if (!value || !(value->IsObject() || value->IsNull())) return std::nullopt;
  static constexpr std::array<std::string_view, 2> kKeys = {"label", "printer"};
  Message message;
  for (const auto& [key, member] : value->members) {
    auto field = util::json::MatchKey(key, kKeys);
    if (!field) continue;
    if (member.IsNull()) continue;  // null leaves the field as it was
    if (!member.IsString()) return std::nullopt;
    (*field == 0 ? message.Label : message.Printer) = member.text;
  }
  return message;
}

}  // namespace

void setPrinterConn(std::unique_ptr<QueueTarget> printer) {
  std::lock_guard lock(printerConnMu);
  printerConn = std::move(printer);
}

queue::Outcome processMessage(std::string_view message, const configuration::Config& config) {
  using queue::Outcome;
  log::Println("Processing message from queue");
  std::lock_guard lock(printerConnMu);
  if (!printerConn) {
    log::Println("No print target for queue messages; message returned to the queue");
    return Outcome::Retry;
  }
  auto print = [&](std::string_view label) {
    if (auto printed = printerConn->PrintRaw(label); !printed) {
      log::Printf("Printing failed: {}", printed.error());
      return Outcome::Retry;
    }
    return Outcome::Done;
  };
  if (std::string configured = config.Printer(); !configured.empty()) printerConn->SetName(configured);

  auto json = readMessage(message);
  if (!json) {
    auto label = util::DecodeBase64(message);
    if (!label) {
      log::Printf("Got message from queue but was not JSON or base64: {}", label.error());
      return Outcome::SetAside;
    }
    return print(*label);
  }
  auto label = util::DecodeBase64(json->Label);
  if (!label) {
    log::Printf("Received JSON message from queue and processed JSON successfully but label was not base64: {}",
                label.error());
    return Outcome::SetAside;
  }
  if (!json->Printer.empty()) printerConn->SetName(json->Printer);
  return print(*label);
}

}  // namespace tw::startup
