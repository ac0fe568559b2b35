#include "printer/spooler.h"

#include <mutex>

namespace tw::printer {
namespace {

struct Installed {
  std::mutex mu;
  std::shared_ptr<Spooler> spooler;  // null: the platform's
};

Installed& TheInstalled() {
  static Installed installed;
  return installed;
}

}  // namespace

std::shared_ptr<Spooler> CurrentSpooler() {
  Installed& in = TheInstalled();
  {
    std::lock_guard lock(in.mu);
    if (in.spooler) return in.spooler;
  }
  return PlatformSpooler();
}

std::shared_ptr<Spooler> InstallSpooler(std::shared_ptr<Spooler> spooler) {
  Installed& in = TheInstalled();
  std::lock_guard lock(in.mu);
  std::swap(in.spooler, spooler);
  return spooler;
}

}  // namespace tw::printer
