#pragma once
// Opening the user's default web browser.

#include <string>

#include "util/error.h"

namespace tw::webserver {

// Starts the platform's launcher for `url` (ShellExecute on Windows, "open" on macOS,
// "xdg-open" elsewhere) and waits for the launcher, not for the browser.
Result<void> OpenBrowser(const std::string& url);

}  // namespace tw::webserver
