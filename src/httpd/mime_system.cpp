#include "httpd/mime.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "util/open_file.h"
#endif

namespace tw::httpd {

#ifdef _WIN32

// The "Content Type" values registered under HKEY_CLASSES_ROOT\.ext.
MimeTable systemMimeTypes() {
  MimeTable table;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = static_cast<DWORD>(std::size(name));
    LONG rc = RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || nameLen < 2 || name[0] != L'.') continue;
    wchar_t value[256];
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CLASSES_ROOT, name, L"Content Type", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
      continue;
    }
    auto narrow = [](const wchar_t* w) {
      std::string out;
      for (; *w; ++w) out += *w < 128 ? static_cast<char>(*w) : '?';
      return out;
    };
    addMimeRegistration(table, narrow(name), narrow(value));
  }
  return table;
}

#else

MimeTable systemMimeTypes() {
  auto text = util::ReadWholeFile("/etc/mime.types");
  if (!text) return {};
  return parseMimeTypes(*text);
}

#endif

}  // namespace tw::httpd
