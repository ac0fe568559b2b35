// Which printers are asked, and when a job the spooler finished has really printed.
#include "device/rules.h"

#include <cctype>

namespace tw::device {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

const std::string* ConfiguredValue(std::string_view queue, const PrinterAddresses& configured) {
  if (auto exact = configured.find(std::string(queue)); exact != configured.end()) return &exact->second;
  for (const auto& [name, value] : configured) {
    if (EqualsNoCase(name, queue)) return &value;
  }
  return nullptr;
}

}  // namespace

std::optional<Address> ConfiguredAddress(std::string_view queue, const PrinterAddresses& configured) {
  const std::string* value = ConfiguredValue(queue, configured);
  if (!value) return std::nullopt;
  return AddressFromHostPort(*value);
}

bool SpeaksZpl(std::string_view queue, std::string_view makeAndModel, bool zplLabelSent,
               const PrinterAddresses& configured) {
  // A device id says "CMD:ZPL" or "COMMAND SET:ZPL,..."; a make-and-model "... ZPL ...".
  return ConfiguredValue(queue, configured) != nullptr || zplLabelSent || ContainsNoCase(makeAndModel, "ZPL");
}

std::optional<Address> AddressToAsk(std::string_view queue, const SpoolerDevice& spooler, bool zplLabelSent,
                                    const PrinterAddresses& configured) {
  if (auto address = ConfiguredAddress(queue, configured)) return address;
  if (!spooler.address || !SpeaksZpl(queue, spooler.makeAndModel, zplLabelSent, configured)) return std::nullopt;
  return spooler.address;
}

std::string_view ConfirmationName(Confirmation::State state) {
  switch (state) {
    case Confirmation::State::kPending:
      return "printing";
    case Confirmation::State::kPrinted:
      return "printed";
    case Confirmation::State::kWaiting:
      return "waiting";
    case Confirmation::State::kUnconfirmed:
      return "unconfirmed";
  }
  return "printing";
}

Confirmation ConfirmJob(const std::optional<DeviceStatus>& latest, std::chrono::system_clock::time_point completed,
                        std::chrono::system_clock::time_point since, std::chrono::system_clock::time_point now) {
  // An answer from before the spooler finished says nothing about this job.
  const bool current = latest && latest->checked >= completed;
  if (current && !latest->errors.empty()) return {Confirmation::State::kWaiting, latest->message};
  if (current && latest->answering && latest->hostStatusAnswered && latest->formatsWaiting == 0 &&
      latest->labelsRemaining == 0) {
    return {Confirmation::State::kPrinted, latest->message};
  }
  if (now - since >= kConfirmLimit) {
    std::string seen = latest ? latest->message : "The printer gave no answer";
    return {Confirmation::State::kUnconfirmed, seen};
  }
  return {Confirmation::State::kPending, current ? latest->message : std::string()};
}

Confirmation JobConfirmation::Next(const std::optional<DeviceStatus>& latest,
                                   std::chrono::system_clock::time_point now) {
  if (Final()) return last_;
  last_ = ConfirmJob(latest, completed_, since_, now);
  if (last_.state == Confirmation::State::kWaiting) since_ = now;
  return last_;
}

bool JobConfirmation::Final() const {
  return last_.state == Confirmation::State::kPrinted || last_.state == Confirmation::State::kUnconfirmed;
}

}  // namespace tw::device
