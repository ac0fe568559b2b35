#ifdef _WIN32

#include "util/windows_error.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tw::util {
namespace {

std::string MessageFor(DWORD code, DWORD language) {
  wchar_t buf[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language, buf,
                           sizeof buf / sizeof buf[0], nullptr);
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r')) --n;
  if (n == 0) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace

std::string WindowsErrorText(unsigned long code) {
  std::string text = MessageFor(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = MessageFor(code, 0);
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return text;
}

}  // namespace tw::util

#endif  // _WIN32
