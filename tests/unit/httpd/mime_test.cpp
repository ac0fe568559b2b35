// Media types by file extension: the built-in table and the system's registrations.
#include "httpd/mime.h"

#include <gtest/gtest.h>

namespace tw::httpd {
namespace {

TEST(MimeTypes, SystemRegistrationsOverrideTheTableExceptPlainTextScripts) {
  MimeTable registered = parseMimeTypes(
      "# comment line\n"
      "text/plain\t\ttxt js\n"
      "text/x-fancy-css  css # trailing comment\n"
      "application/x-font-woff woff\n"
      "image/png PNG\n"
      "lonelytype\n");
  MimeTable table = buildMimeTable(registered);
  struct Case {
    std::string_view ext, type;
  } cases[] = {
      {".js", "text/javascript; charset=utf-8"},  // the text/plain registration is ignored
      {".css", "text/x-fancy-css; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff", "application/x-font-woff"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".avif", "image/avif"},
      {".wasm", "application/wasm"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto it = table.find(c.ext);
    ASSERT_NE(it, table.end()) << c.ext;
    EXPECT_EQ(it->second, c.type) << c.ext;
  }
  EXPECT_FALSE(table.contains(".comment"));
}

TEST(MimeTypes, LookupIgnoresCase) {
  EXPECT_EQ(typeByExtension(".CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(typeByExtension(".Png"), "image/png");
  EXPECT_EQ(typeByExtension(".tarnwell-unknown"), "");
  EXPECT_EQ(typeByExtension(""), "");
}

// ---- The tree itself ---------------------------------------------------------------------

}  // namespace
}  // namespace tw::httpd
