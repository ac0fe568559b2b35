// What a printer answers on a status connection, and the addresses the service is given: never
// crashes, never reads a counter out of range, and an accepted address prints back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device/address.h"
#include "device/status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto host = tw::device::ParseHostStatus(bytes);
  auto extended = tw::device::ParseExtendedStatus(bytes);
  if (host && (host->lines < 1 || host->lines > 3 || host->formatsInBuffer < 0 || host->formatsInBuffer > 999 ||
               host->labelsRemaining < 0 || host->haveSecondLine != (host->lines >= 2))) {
    std::abort();
  }
  if (host || extended) {
    auto status = tw::device::StatusFromAnswers({"127.0.0.1", 9100}, host, extended, {});
    if (status.message.empty() || tw::device::DeviceJson(status).empty()) std::abort();
  }
  for (auto address : {tw::device::AddressFromHostPort(bytes), tw::device::AddressFromDeviceUri(bytes)}) {
    if (!address) continue;
    auto again = tw::device::AddressFromHostPort(address->Text());
    if (!again || !(*again == *address)) std::abort();
  }
  return 0;
}
