// The device record: keywords from the two answers, the packer's sentence, and its JSON.
#include "device/status.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "util/json_write.h"
#include "util/local_time.h"

namespace tw::device {
namespace {

struct Keyword {
  std::string_view name;
  std::string_view message;
};

// Most urgent first: the first error present picks the message.
constexpr std::array kErrors = {
    Keyword{"not-answering", "Not answering: switched off, unplugged, out of labels or head open"},
    Keyword{"media-out", "Out of labels: load labels and the label prints"},
    Keyword{"ribbon-out", "Out of ribbon: put in a new ribbon and the label prints"},
    Keyword{"head-open", "Print head open: close it and the label prints"},
    Keyword{"paused", "Paused: press the printer's pause button and the label prints"},
    Keyword{"cutter-fault", "Cutter fault: clear the cutter and the label prints"},
    Keyword{"head-too-hot", "Print head too hot: the label prints once it has cooled down"},
    Keyword{"motor-too-hot", "Motor too hot: the label prints once it has cooled down"},
    Keyword{"head-too-cold", "Print head too cold: the label prints once it has warmed up"},
    Keyword{"head-element-bad", "Print head damaged: replace the print head"},
    Keyword{"head-not-detected", "Print head not detected: check that it is seated"},
    Keyword{"printer-fault", "Printer fault: see the printer's display"},
};

constexpr std::array kWarnings = {
    Keyword{"media-low", "Labels running low: have a new roll ready"},
    Keyword{"calibrate-media", "The printer asks for its labels to be calibrated"},
    Keyword{"clean-head", "The print head needs cleaning"},
    Keyword{"replace-head", "The print head needs replacing soon"},
    Keyword{"buffer-full", "The printer's buffer is full: labels are queued in it"},
    Keyword{"printer-warning", "The printer shows a warning: see its display"},
};

constexpr std::uint32_t kKnownErrorBits = 0xFF;
constexpr std::uint32_t kKnownWarningBits = 0x0F;

template <size_t N>
std::vector<std::string_view> Names(const std::array<Keyword, N>& table) {
  std::vector<std::string_view> names;
  for (const auto& k : table) names.push_back(k.name);
  return names;
}

// `present` in the table's order, so that the order of the list never depends on the answer's.
template <size_t N>
std::vector<std::string> InTableOrder(const std::array<Keyword, N>& table,
                                      const std::vector<std::string_view>& present) {
  std::vector<std::string> out;
  for (const auto& k : table) {
    if (std::find(present.begin(), present.end(), k.name) != present.end()) out.emplace_back(k.name);
  }
  return out;
}

std::string Rfc3339(std::chrono::system_clock::time_point when) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  std::tm t = util::UtcTime(static_cast<std::time_t>(seconds));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

void AppendList(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    util::json::AppendQuoted(out, items[i]);
  }
  out += ']';
}

}  // namespace

const std::vector<std::string_view>& ErrorKeywords() {
  static const auto names = Names(kErrors);
  return names;
}

const std::vector<std::string_view>& WarningKeywords() {
  static const auto names = Names(kWarnings);
  return names;
}

std::string_view KeywordMessage(std::string_view keyword) {
  for (const auto& k : kErrors)
    if (k.name == keyword) return k.message;
  for (const auto& k : kWarnings)
    if (k.name == keyword) return k.message;
  return {};
}

DeviceStatus StatusFromAnswers(const Address& address, const std::optional<HostStatus>& host,
                               const std::optional<ExtendedStatus>& extended,
                               std::chrono::system_clock::time_point checked) {
  DeviceStatus status;
  status.address = address;
  status.answering = host.has_value() || extended.has_value();
  status.checked = checked;
  std::vector<std::string_view> errors, warnings;
  if (extended) {
    const std::uint32_t e = extended->errors;
    if (e & bits::kMediaOut) errors.push_back("media-out");
    if (e & bits::kRibbonOut) errors.push_back("ribbon-out");
    if (e & bits::kHeadOpen) errors.push_back("head-open");
    if (e & bits::kCutterFault) errors.push_back("cutter-fault");
    if (e & bits::kHeadTooHot) errors.push_back("head-too-hot");
    if (e & bits::kMotorTooHot) errors.push_back("motor-too-hot");
    if (e & bits::kBadHeadElement) errors.push_back("head-element-bad");
    if (e & bits::kHeadNotDetected) errors.push_back("head-not-detected");
    // A raised flag is an error even when its bits are ones this service has no word for.
    if ((e & ~kKnownErrorBits) || extended->errors2 || (extended->errorFlag && !(e & kKnownErrorBits)))
      errors.push_back("printer-fault");
    const std::uint32_t w = extended->warnings;
    if (w & bits::kMediaLow) warnings.push_back("media-low");
    if (w & bits::kCalibrateMedia) warnings.push_back("calibrate-media");
    if (w & bits::kCleanHead) warnings.push_back("clean-head");
    if (w & bits::kReplaceHead) warnings.push_back("replace-head");
    if ((w & ~kKnownWarningBits) || extended->warnings2 || (extended->warningFlag && !(w & kKnownWarningBits)))
      warnings.push_back("printer-warning");
  }
  if (host) {
    if (host->paperOut) errors.push_back("media-out");
    if (host->paused) errors.push_back("paused");
    if (host->overTemperature) errors.push_back("head-too-hot");
    if (host->underTemperature) errors.push_back("head-too-cold");
    if (host->headUp) errors.push_back("head-open");
    if (host->ribbonOut) errors.push_back("ribbon-out");
    if (host->bufferFull) warnings.push_back("buffer-full");
    status.hostStatusAnswered = host->haveSecondLine;
    status.formatsWaiting = host->formatsInBuffer;
    status.labelsRemaining = host->labelsRemaining;
  }
  status.errors = InTableOrder(kErrors, errors);
  status.warnings = InTableOrder(kWarnings, warnings);
  ComposeMessage(status);
  return status;
}

DeviceStatus SilentStatus(const Address& address, std::chrono::system_clock::time_point checked) {
  DeviceStatus status;
  status.address = address;
  status.checked = checked;
  status.errors = {"not-answering"};
  ComposeMessage(status);
  return status;
}

void ComposeMessage(DeviceStatus& status) {
  if (!status.errors.empty()) {
    status.message = std::string(KeywordMessage(status.errors.front()));
  } else if (status.labelsRemaining > 0) {
    status.message = status.labelsRemaining == 1 ? "Printing: 1 label to go"
                                                 : fmt::format("Printing: {} labels to go", status.labelsRemaining);
  } else if (status.formatsWaiting > 0) {
    status.message = "Printing";
  } else if (!status.warnings.empty()) {
    status.message = std::string(KeywordMessage(status.warnings.front()));
  } else {
    status.message = "Ready";
  }
}

std::string DeviceJson(const DeviceStatus& status) {
  std::string out = "{\"address\":";
  util::json::AppendQuoted(out, status.address.Text());
  out += status.answering ? ",\"answering\":true" : ",\"answering\":false";
  out += ",\"errors\":";
  AppendList(out, status.errors);
  out += ",\"warnings\":";
  AppendList(out, status.warnings);
  out += ",\"message\":";
  util::json::AppendQuoted(out, status.message);
  out += ",\"checked\":\"" + Rfc3339(status.checked) + "\"}";
  return out;
}

}  // namespace tw::device
