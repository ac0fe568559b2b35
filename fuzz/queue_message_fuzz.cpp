// Queue messages as beanstalkd or SQS deliver them: handling never crashes, and what reaches the
// printer is the base64-decoded label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "configuration/config.h"
#include "quiet_log.h"
#include "startup/queue_message.h"
#include "util/base64.h"
#include "util/json_read.h"

namespace {

struct LastPrint : tw::startup::QueueTarget {
  std::string* printed;
  explicit LastPrint(std::string* out) : printed(out) {}
  tw::Result<void> PrintRaw(std::string_view data) override {
    printed->assign(data);
    return {};
  }
  void SetName(std::string) override {}
};

std::string printed;
bool printedAny = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    tw::fuzz::QuietLog();
    tw::startup::setPrinterConn(std::make_unique<LastPrint>(&printed));
    return true;
  }();
  (void)ready;
  static tw::configuration::Config config;

  std::string_view message(reinterpret_cast<const char*>(data), size);
  printed = "\x01unset";
  tw::startup::processMessage(message, config);
  printedAny = printed != "\x01unset";
  // A message that is no JSON object but base64 prints exactly its decoded bytes.
  auto json = tw::util::json::Parse(message);
  if (!json || !(json->IsObject() || json->IsNull())) {
    auto label = tw::util::DecodeBase64(message);
    if (label.has_value() != printedAny || (label && *label != printed)) std::abort();
  }
  return 0;
}
