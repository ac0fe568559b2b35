// Packing-slip JSON from the packlist form and queue: reading never crashes, and any record it
// fills renders to a complete label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zpl/packlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  tw::zpl::PackList slip;
  (void)tw::zpl::ReadPackList(body, slip);
  std::string zpl = slip.Generate();
  if (!zpl.starts_with("^XA") || !(zpl.ends_with("^XZ") || zpl.ends_with("^XZ\n"))) std::abort();
  return 0;
}
