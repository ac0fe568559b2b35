#pragma once
// Keeping a printer as the default across restarts.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tw::webserver {

// Rewrites config.json with `printer` in place of its printer setting, keeping everything else
// as it is; a file that does not read as the configuration is left alone.
Result<void> SavePrinterSetting(const std::filesystem::path& file, const std::string& printer);

struct Site;

// Where a printer the menu chose stands: whether config.json already names it (so it stays after
// a restart) and whether the spooler knows it. Both compare without letter case, as the spooler
// matches names; a config.json that can't be read names no printer.
struct PrinterStanding {
  bool saved = false;
  bool known = false;
};
PrinterStanding StandingOf(const Site& site, std::string_view printer);

}  // namespace tw::webserver
