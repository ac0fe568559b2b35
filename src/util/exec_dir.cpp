#include "util/exec_dir.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#endif

namespace tw::util {

Result<std::filesystem::path> ExecutableDir() {
#ifdef _WIN32
  std::vector<wchar_t> buf(MAX_PATH);
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail("GetModuleFileName failed: error " + std::to_string(GetLastError()));
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n)).parent_path();
    buf.resize(buf.size() * 2);
  }
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return Fail("cannot determine executable path");
  std::error_code ec;
  auto path = std::filesystem::canonical(buf.data(), ec);
  if (ec) return Fail(ec.message());
  return path.parent_path();
#else
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail("readlink /proc/self/exe: " + ec.message());
  return path.parent_path();
#endif
}

}  // namespace tw::util
