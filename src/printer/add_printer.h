#pragma once
// Adding a queue for a found or typed-in printer: RAW (the labels go to the printer as they are),
// enabled, accepting jobs and not shared with the network.

#include <string>

namespace tw::printer {

enum class AddFailure {
  kNone,
  kNotAllowed,      // the service's user may not add printers
  kSpoolerRefused,  // the spooler would not take the device (or could not be reached)
  kNameTaken,       // a queue of that name exists
};

struct AddResult {
  AddFailure failure = AddFailure::kNone;
  std::string message;  // why, in words, when it failed
  explicit operator bool() const { return failure == AddFailure::kNone; }
};

// Creates queue `name` sending to `uri`, described by `description` (the printer's make and model
// when known, which later tells which language it speaks). An existing queue of that name is
// never changed.
AddResult AddRawQueue(const std::string& name, const std::string& uri, const std::string& description);

// How a person allows the service's user to add printers on this system.
std::string HowToAllowAdding();

}  // namespace tw::printer
