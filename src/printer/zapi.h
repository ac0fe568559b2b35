#pragma once
// The spooler functions of winspool.drv, one low-level call each. Every function makes exactly one
// spooler call and returns 0 on success, else the thread's last-error code right after the call,
// or kInvalidArgument when the spooler failed without setting one.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winspool.h>

// The A/W selection macros would rename the functions below.
#undef OpenPrinter
#undef StartDocPrinter
#undef EnumPrinters
#undef GetJob
#undef GetDefaultPrinter
#undef SetJob

#include <string>
#include <string_view>

#include "util/error.h"

namespace tw::printer::zapi {

using Errno = DWORD;

// The error a failed call reports when it left no last-error value; its text is "invalid argument".
constexpr Errno kInvalidArgument = 536870951;

// The system's message for the code (US English, else the default language, else
// "winapi error #CODE"), trailing line breaks removed.
std::string ErrorText(Errno code);
inline Error ToError(Errno code) { return Error(ErrorText(code)); }

// UTF-8 to NUL-terminated UTF-16 (bad sequences become U+FFFD); false when the text holds a NUL.
bool ToUtf16(std::string_view text, std::wstring& out);
// UTF-16 up to the first NUL (at most max code units) to UTF-8; unpaired surrogates become U+FFFD.
std::string FromUtf16(const wchar_t* text, size_t max);

Errno OpenPrinter(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW defaults);
// `job` receives the id of the job the document becomes.
Errno StartDocPrinter(HANDLE handle, DWORD level, DOC_INFO_1W* info, DWORD* job);
Errno StartPagePrinter(HANDLE handle);
Errno WritePrinter(HANDLE handle, LPVOID buf, DWORD size, LPDWORD written);
Errno EndPagePrinter(HANDLE handle);
Errno EndDocPrinter(HANDLE handle);
// SetJob with no job information: `command` is one of the JOB_CONTROL_ values.
Errno SetJob(HANDLE handle, DWORD job, DWORD command);
Errno ClosePrinter(HANDLE handle);
Errno EnumPrinters(DWORD flags, LPWSTR server, DWORD level, LPBYTE buf, DWORD size, LPDWORD needed, LPDWORD returned);
Errno GetJob(HANDLE handle, DWORD job, DWORD level, LPBYTE buf, DWORD size, LPDWORD needed);
Errno GetDefaultPrinter(LPWSTR buf, LPDWORD size);

}  // namespace tw::printer::zapi

#endif  // _WIN32
