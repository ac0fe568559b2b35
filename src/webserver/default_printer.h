#pragma once
// Keeping a printer as the default across restarts.

#include <filesystem>
#include <string>

#include "util/error.h"

namespace tw::webserver {

// Rewrites config.json with `printer` in place of its printer setting, keeping everything else
// as it is; a file that does not read as the configuration is left alone.
Result<void> SavePrinterSetting(const std::filesystem::path& file, const std::string& printer);

}  // namespace tw::webserver
