#include "util/file_mode.h"

#include <system_error>

namespace tw::util {
namespace fs = std::filesystem;

void SetOwnerWriteOthersRead(const fs::path& file) {
#ifndef _WIN32
  std::error_code ec;
  fs::permissions(file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);
#else
  (void)file;
#endif
}

void SetOwnerOnly(const fs::path& file) {
#ifndef _WIN32
  std::error_code ec;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
#else
  (void)file;
#endif
}

}  // namespace tw::util
