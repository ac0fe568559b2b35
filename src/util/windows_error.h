#pragma once
// The text of a Windows error code as the system words it.
#ifdef _WIN32

#include <string>

namespace tw::util {

// The system's message for the code in US English, else in the default language, else
// "winapi error #CODE"; trailing line breaks removed.
std::string WindowsErrorText(unsigned long code);

}  // namespace tw::util

#endif  // _WIN32
