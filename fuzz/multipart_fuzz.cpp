// Form bodies through the form reader: the first line of the input is the Content-Type header,
// the rest the body of a POST. Reading never crashes, every field it reports is reachable by
// name, every uploaded file reads back at the size it announces, and a body refused for a part
// header past its limits gives no field at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "quiet_log.h"
#include "httpd/form.h"

using tw::httpd::Form;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::fuzz::QuietLog();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto eol = input.find('\n');
  if (eol == std::string_view::npos) return 0;
  std::string_view contentType = input.substr(0, eol);
  std::istringstream body{std::string(input.substr(eol + 1))};

  Form form = Form::Parse("POST", contentType, body, "q=1&label=%41");
  if (form.BodyRefused() && (!form.BodyFields().empty() || form.File("file") != nullptr)) std::abort();
  for (const auto& [name, value] : form.BodyFields()) {
    if (!form.Has(name)) std::abort();
    bool found = false;
    for (auto v : form.Values(name)) found = found || v == value;
    if (!found) std::abort();
  }
  // Query values come after every body value of the same name.
  auto q = form.Values("q");
  if (q.empty() || q.back() != "1") std::abort();
  for (std::string_view name : {"file", "label", "picture"}) {
    if (const auto* file = form.File(name)) {
      auto bytes = file->ReadAll();
      if (!bytes || static_cast<std::int64_t>(bytes->size()) != file->Size()) std::abort();
      if (file->FileName().empty()) std::abort();
    }
  }
  return 0;
}
