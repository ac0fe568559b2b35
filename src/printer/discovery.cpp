// The rules shared by every platform: a device's kind, whether it is a label printer, and names
// for new queues.

#include "printer/discovery.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tw::printer {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool HasWord(std::string_view lowered, std::string_view word) {
  for (size_t at = lowered.find(word); at != std::string_view::npos; at = lowered.find(word, at + 1)) {
    const bool startOk = at == 0 || !std::isalnum(static_cast<unsigned char>(lowered[at - 1]));
    const size_t end = at + word.size();
    const bool endOk = end == lowered.size() || !std::isalpha(static_cast<unsigned char>(lowered[end]));
    if (startOk && endOk) return true;
  }
  return false;
}

// The 1284 device id's command set ("CMD:" or "COMMAND SET:"), lowered; "" when there is none.
std::string CommandSet(std::string_view deviceId) {
  const std::string lowered = Lower(deviceId);
  for (std::string_view key : {std::string_view("cmd:"), std::string_view("command set:")}) {
    size_t at = 0;
    while ((at = lowered.find(key, at)) != std::string::npos) {
      if (at == 0 || lowered[at - 1] == ';') {
        size_t from = at + key.size();
        size_t end = lowered.find(';', from);
        return lowered.substr(from, end == std::string::npos ? std::string::npos : end - from);
      }
      ++at;
    }
  }
  return "";
}

}  // namespace

std::string_view DeviceKind(const FoundDevice& device) {
  const std::string uri = Lower(device.uri);
  const std::string scheme = uri.substr(0, uri.find(':'));
  if (scheme == "usb") return "usb";
  static constexpr std::array<std::string_view, 8> kNetwork = {"socket", "ipp",   "ipps",  "lpd",
                                                               "http",   "https", "dnssd", "smb"};
  if (std::find(kNetwork.begin(), kNetwork.end(), scheme) != kNetwork.end()) return "network";
  if (device.deviceClass == "network") return "network";
  return "other";
}

bool IsLabelPrinter(const FoundDevice& device) {
  const std::string commands = CommandSet(device.deviceId);
  if (HasWord(commands, "zpl") || HasWord(commands, "zpl2") || HasWord(commands, "zplii")) return true;
  const std::string model = Lower(device.makeModel);
  if (HasWord(model, "zpl") || HasWord(model, "zpl2") || HasWord(model, "zplii")) return true;
  // Makers whose label printers speak ZPL out of the box; for the others only their ZPL models.
  if (HasWord(model, "zebra") || model.starts_with("ztc ")) return true;
  static constexpr std::array<std::string_view, 6> kZplFamilies = {"honeywell pd45", "honeywell pm45", "intermec pm43",
                                                                   "intermec pc43",  "sato cl4nx",     "printronix t"};
  return std::any_of(kZplFamilies.begin(), kZplFamilies.end(),
                     [&](std::string_view f) { return model.starts_with(f); });
}

bool SpeaksZpl(const QueueDevice& queue) {
  // A usb: URI carries the maker and model, percent-encoded: "usb://Zebra%20Technologies/ZTC%20ZD421".
  std::string uri = queue.uri;
  for (size_t at = 0; (at = uri.find("%20", at)) != std::string::npos;) uri.replace(at, 3, " ");
  for (char& c : uri)
    if (c == '/' || c == '?' || c == '=') c = ' ';
  return IsLabelPrinter(FoundDevice{queue.uri, uri + " ; " + queue.info + " ; " + queue.makeModel, "", "", ""});
}

bool ValidQueueName(std::string_view name) {
  if (name.empty() || name.size() > 127) return false;
  return std::none_of(name.begin(), name.end(),
                      [](unsigned char c) { return c <= ' ' || c == 127 || c == '/' || c == '#' || c == '\\'; });
}

std::string QueueNameFor(std::string_view makeModel, const std::vector<std::string>& taken) {
  std::string base;
  for (unsigned char c : makeModel) {
    if (std::isalnum(c)) {
      base += static_cast<char>(c);
    } else if (!base.empty() && base.back() != '_') {
      base += '_';
    }
    if (base.size() >= 40) break;
  }
  while (!base.empty() && base.back() == '_') base.pop_back();
  if (base.empty()) base = "label_printer";
  auto isTaken = [&](const std::string& candidate) {
    const std::string lowered = Lower(candidate);
    return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return Lower(t) == lowered; });
  };
  std::string name = base;
  for (int n = 2; isTaken(name); ++n) name = base + "_" + std::to_string(n);
  return name;
}

}  // namespace tw::printer
