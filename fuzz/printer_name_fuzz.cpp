// The printer name of "/printer/NAME" requests: never crashes, and decoding only ever shortens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webserver/printers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  std::string name = tw::webserver::parsePrinterNameFromURL(path);
  if (name.size() > path.size()) std::abort();
  // Text without escapes is the name as it stands.
  if (path.find_first_of("%+") == std::string_view::npos && !path.ends_with(name)) std::abort();
  return 0;
}
