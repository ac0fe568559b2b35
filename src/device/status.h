#pragma once
// What a ZPL label printer says about itself: the two host status answers, read tolerantly, and
// the record the service shows for a printer it watches.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/address.h"

namespace tw::device {

// The answer to "~HS": three STX..ETX framed lines of comma-separated digits. Fields a printer
// left out of a shorter answer read as zero; `haveSecondLine` tells whether the counters of the
// second line (head, ribbon, labels remaining) were there at all.
struct HostStatus {
  int lines = 1;  // how many of the three lines came
  bool paperOut = false;
  bool paused = false;
  int formatsInBuffer = 0;
  bool bufferFull = false;
  bool underTemperature = false;
  bool overTemperature = false;
  bool haveSecondLine = false;
  bool headUp = false;
  bool ribbonOut = false;
  std::int64_t labelsRemaining = 0;
};

// The answer to "~HQES": the ERRORS and WARNINGS lines, each a flag digit and two 8-digit hex
// groups, group 2 first. A missing WARNINGS line reads as no warnings.
struct ExtendedStatus {
  bool errorFlag = false;
  std::uint32_t errors = 0;   // group 1
  std::uint32_t errors2 = 0;  // group 2
  bool haveWarnings = false;  // the WARNINGS line came
  bool warningFlag = false;
  std::uint32_t warnings = 0;
  std::uint32_t warnings2 = 0;
};

// Group 1 error and warning bits of "~HQES".
namespace bits {
constexpr std::uint32_t kMediaOut = 0x1, kRibbonOut = 0x2, kHeadOpen = 0x4, kCutterFault = 0x8, kHeadTooHot = 0x10,
                        kMotorTooHot = 0x20, kBadHeadElement = 0x40, kHeadNotDetected = 0x80;
constexpr std::uint32_t kCalibrateMedia = 0x1, kCleanHead = 0x2, kReplaceHead = 0x4, kMediaLow = 0x8;
}  // namespace bits

// The first "~HS" answer found in `bytes` (other text around it is ignored), or nothing when
// there is none or its first line is not three-or-more well-formed fields of digits.
std::optional<HostStatus> ParseHostStatus(std::string_view bytes);

// The first "~HQES" answer found in `bytes`: a PRINTER STATUS heading followed by an ERRORS line
// (letter case, spaces and hex digit case are free), or nothing.
std::optional<ExtendedStatus> ParseExtendedStatus(std::string_view bytes);

// What the service shows of a watched printer.
struct DeviceStatus {
  Address address;
  bool answering = false;
  bool hostStatusAnswered = false;  // "~HS" answered with its counters: the job check needs it
  std::vector<std::string> errors;  // keywords, most urgent first
  std::vector<std::string> warnings;
  int formatsWaiting = 0;
  std::int64_t labelsRemaining = 0;
  std::string message;  // one sentence for the packer
  std::chrono::system_clock::time_point checked{};

  bool operator==(const DeviceStatus&) const = default;
};

// Every error keyword, in the order of urgency that picks the message.
const std::vector<std::string_view>& ErrorKeywords();
// Every warning keyword.
const std::vector<std::string_view>& WarningKeywords();

// The sentence shown for one keyword ("" for an unknown one).
std::string_view KeywordMessage(std::string_view keyword);

// The record for a printer that answered one or both queries (at least one present).
DeviceStatus StatusFromAnswers(const Address& address, const std::optional<HostStatus>& host,
                               const std::optional<ExtendedStatus>& extended,
                               std::chrono::system_clock::time_point checked);

// The record for a printer that answered before and now stays silent.
DeviceStatus SilentStatus(const Address& address, std::chrono::system_clock::time_point checked);

// Sets `message` from the keywords and counters.
void ComposeMessage(DeviceStatus& status);

// The /status "device" member: {"address","answering","errors","warnings","message","checked"}
// with `checked` in RFC 3339 UTC.
std::string DeviceJson(const DeviceStatus& status);

}  // namespace tw::device
