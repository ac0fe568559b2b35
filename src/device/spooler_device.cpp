// The address rules applied to what the platform's spooler says.
#include "device/spooler_device.h"

namespace tw::device {

std::optional<Address> AddressForQueue(const std::string& queue, bool zplLabelSent,
                                       const PrinterAddresses& configured) {
  if (auto address = ConfiguredAddress(queue, configured)) return address;
  return AddressToAsk(queue, LookupSpoolerDevice(queue), zplLabelSent, configured);
}

}  // namespace tw::device
