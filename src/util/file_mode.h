#pragma once
// File modes where the platform has them.

#include <filesystem>

namespace tw::util {

// Owner read-write, group and others read-only (0644). Ignored where there are no such modes.
void SetOwnerWriteOthersRead(const std::filesystem::path& file);

// Owner read-write only (0600), for files that hold keys.
void SetOwnerOnly(const std::filesystem::path& file);

}  // namespace tw::util
