// The service as it runs, except that printed bytes go nowhere: for measuring the HTTP side (wrk)
// without a spooler's cost or a printer's pace. Started like the real program, from a folder
// holding its config.json; any printer name is accepted.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "printer/spooler.h"
#include "startup/init.h"

namespace {

using tw::Result;
using tw::printer::SpoolerHandle;

class DiscardHandle : public SpoolerHandle {
 public:
  Result<tw::printer::JobId> StartDocument(std::string_view, std::string_view) override { return 1; }
  Result<void> StartPage() override { return {}; }
  Result<size_t> Write(std::string_view bytes) override { return bytes.size(); }
  Result<void> EndPage() override { return {}; }
  Result<void> EndDocument() override { return {}; }
  Result<void> CancelDocument() override { return {}; }
  Result<void> Close() override { return {}; }
};

class DiscardSpooler : public tw::printer::Spooler {
 public:
  Result<std::unique_ptr<SpoolerHandle>> Open(std::string_view) override {
    return std::unique_ptr<SpoolerHandle>(std::make_unique<DiscardHandle>());
  }
  Result<std::vector<std::string>> ReadNames() override { return std::vector<std::string>{"bench"}; }
};

}  // namespace

int main() {
  tw::printer::InstallSpooler(std::make_shared<DiscardSpooler>());
  return tw::startup::Run();
}
