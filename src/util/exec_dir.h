#pragma once
// The folder of the running executable, where the service keeps all of its files.

#include <filesystem>

#include "util/error.h"

namespace tw::util {

// The folder holding the running executable, without a final separator.
Result<std::filesystem::path> ExecutableDir();

}  // namespace tw::util
