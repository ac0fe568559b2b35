// The shared text helpers.
#include "util/text.h"

#include <gtest/gtest.h>

namespace tw::util {
namespace {

struct EscapeCase {
  std::string_view in, out;
};

TEST(Text, QueryEscapeEscapesLikeAQueryComponent) {
  const EscapeCase cases[] = {
      {"Zebra ZP450", "Zebra+ZP450"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a/b?c=d&e#f+g%h", "a%2Fb%3Fc%3Dd%26e%23f%2Bg%25h"},
      {"<x'\">", "%3Cx%27%22%3E"},
      {"\xC3\xA9\x01", "%C3%A9%01"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.out) << c.in;
}

TEST(Text, HtmlEscapeLeavesNoMarkup) {
  EXPECT_EQ(HtmlEscape(std::string("<a href=\"x\">Tom & Jerry's</a>") + '\0'),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;\xEF\xBF\xBD");
}

TEST(Text, CaseFoldingTouchesAsciiLettersOnly) {
  EXPECT_EQ(AsciiLower("Zebra-ZP450 \xC3\x89"), "zebra-zp450 \xC3\x89");
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFold("Content-Type", "Content-Typo"));
  EXPECT_FALSE(EqualFold("abc", "abcd"));
}

}  // namespace
}  // namespace tw::util
