#pragma once
// Replacing a file's content so that a reader, or a start after a crash, finds either the old
// content or the new one and never a mix of the two.

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace tw::util {

// Writes `bytes` to a new file in the same folder, flushes it to the disk and renames it over
// `file`. The new content keeps the permissions of the file it replaces; a file that did not
// exist yet gets owner read-write, group and others read-only. A link is followed, so the file
// it points to is replaced and the link stays. On failure `file` is untouched and the
// half-written file removed.
Result<void> ReplaceFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tw::util
