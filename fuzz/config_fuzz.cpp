// config.json as a user may have edited it: reading never crashes, and a file that reads is
// rewritten in a form that reads back to the same record (the rewrite is a fixed point).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "configuration/config.h"
#include "configuration/config_file.h"

using namespace tw::configuration;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Config config;
  if (!ParseConfig(text, config)) return 0;
  config.New();

  std::string written = MarshalConfig(config);
  Config reread;
  if (!ParseConfig(written, reread)) std::abort();
  reread.New();
  if (MarshalConfig(reread) != written) std::abort();
  return 0;
}
