#include "httpd/path.h"

#include <gtest/gtest.h>

namespace tw::httpd {
namespace {

TEST(RequestPath, CleansDotSegmentsAndDoubledSlashesKeepingTheClosingSlash) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"//info", "/info"},
      {"/a/../info", "/info"},
      {"/./heartbeat", "/heartbeat"},
      {"/printer/", "/printer/"},
      {"/printer/../printer", "/printer"},
      {"/static/./css/", "/static/css/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a//b///c", "/a/b/c"},
      {"info", "/info"},
      {"/...", "/..."},
      {"/a/.b/..c", "/a/.b/..c"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(CleanRequestPath(in), out) << in;
}

TEST(RequestPath, DecodesEscapesOnceAndRefusesMalformedOnes) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> out;
  } cases[] = {
      {"/printer/Zebra%20ZP450", "/printer/Zebra ZP450"},
      {"/a+b", "/a+b"},
      {"/%2541", "/%41"},  // once, not twice
      {"/%2e%2E/x", "/../x"},
      {"/%c3%A9", "/\xC3\xA9"},
      {"/%zz", std::nullopt},
      {"/%4", std::nullopt},
      {"/%", std::nullopt},
      {"/%g0", std::nullopt},
  };
  for (auto [in, out] : cases) {
    auto decoded = UnescapePath(in);
    if (out) {
      ASSERT_TRUE(decoded.has_value()) << in;
      EXPECT_EQ(*decoded, *out) << in;
    } else {
      EXPECT_FALSE(decoded.has_value()) << in;
    }
  }
}

TEST(RequestPath, EscapesForALocationHeader) {
  EXPECT_EQ(EscapePath("/printer/Zebra ZP450"), "/printer/Zebra%20ZP450");
  EXPECT_EQ(EscapePath("/a-b_c.d~e/$&+,:;=@"), "/a-b_c.d~e/$&+,:;=@");
  EXPECT_EQ(EscapePath("/?#%\"<>\xC3\xA9"), "/%3F%23%25%22%3C%3E%C3%A9");
}

}  // namespace
}  // namespace tw::httpd
