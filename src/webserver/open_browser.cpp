#include "webserver/open_browser.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#endif

namespace tw::webserver {

Result<void> OpenBrowser(const std::string& url) {
#ifdef _WIN32
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return Fail("ShellExecute failed with code " + std::to_string(result));
  return {};
#else
#ifdef __APPLE__
  const std::string launcher = "open";
#else
  const std::string launcher = "xdg-open";
#endif
  Poco::Path found;
  if (!Poco::Path::find(Poco::Environment::get("PATH", ""), launcher, found)) {
    return Fail("exec: \"" + launcher + "\": executable file not found in $PATH");
  }
  try {
    Poco::ProcessHandle child = Poco::Process::launch(found.toString(), {url});
    child.wait();
  } catch (const Poco::Exception& e) {
    return Fail(e.displayText());
  }
  return {};
#endif
}

}  // namespace tw::webserver
