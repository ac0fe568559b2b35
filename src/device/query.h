#pragma once
// Asking one printer for its status: one short TCP connection that carries only "~HQES" and
// "~HS" (neither changes anything on the printer) and is closed as soon as the answers are in.

#include <chrono>
#include <optional>
#include <string>

#include "device/address.h"
#include "device/status.h"

namespace tw::device {

struct QueryLimits {
  std::chrono::milliseconds connect{1000};
  std::chrono::milliseconds answer{2000};  // from the connection's start to the last byte kept
  // Once an answer can be read, this much quiet ends the wait: a printer that is out of labels
  // or open answers "~HQES" and never "~HS".
  std::chrono::milliseconds settle{250};
};

// The exact bytes a status connection sends.
inline constexpr std::string_view kStatusQueries = "~HQES~HS";

struct QueryResult {
  enum class Outcome {
    kAnswered,  // `status` holds what the printer said
    kSilent,    // no connection, no answer, or nothing readable in time
    kRefused,   // the connection was refused: a printer busy with a job does that
  };
  Outcome outcome = Outcome::kSilent;
  std::optional<DeviceStatus> status;
  std::string detail;  // why it was not answered, for the log
};

// Asks the printer at `address`. Never takes longer than limits.connect + limits.answer, plus
// the time a host name takes to look up.
QueryResult QueryDevice(const Address& address, const QueryLimits& limits = {});

}  // namespace tw::device
