#include <gtest/gtest.h>

#include "util/json_read.h"
#include "util/json_write.h"

namespace tw::util::json {
namespace {

TEST(JsonQuoted, EscapesLikeGo) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string_view("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"<a href=x>&", R"("\u003ca href=x\u003e\u0026")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc3", R"("\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << c.in;
}

TEST(JsonIndent, LaysOutLikeMarshalIndent) {
  EXPECT_EQ(Indent(R"({"a":"x","b":[],"c":{},"d":[{"k":"v"}],"e":null})", "  "),
            "{\n  \"a\": \"x\",\n  \"b\": [],\n  \"c\": {},\n  \"d\": [\n    {\n      \"k\": \"v\"\n    }\n  ],\n"
            "  \"e\": null\n}");
  EXPECT_EQ(Indent(R"({"s":"a,b:{c}[d]\"e"})", "  "), "{\n  \"s\": \"a,b:{c}[d]\\\"e\"\n}");
}

TEST(JsonParse, KeepsOrderDuplicatesAndNumberKinds) {
  auto v = Parse(R"({"b":1,"a":-2,"b":3.5,"c":"x"})");
  ASSERT_TRUE(v.has_value()) << v.error().message;
  ASSERT_EQ(v->members.size(), 4u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[1].second.kind, Value::Kind::Integer);
  EXPECT_EQ(v->members[2].second.kind, Value::Kind::Float);
  EXPECT_EQ(v->members[2].second.text, "3.5");
}

TEST(JsonParse, RefusesWhatTheDecoderRefuses) {
  for (std::string_view bad : {"", "{", "\xEF\xBB\xBF{}", "{} x", "{}{}", "[1,]", "{'a':1}"}) {
    EXPECT_FALSE(Parse(bad).has_value()) << bad;
  }
  EXPECT_TRUE(Parse(" \n{}\n ").has_value());
  EXPECT_TRUE(Parse("{} x", Trailing::Ignore).has_value());
  EXPECT_TRUE(Parse("null").has_value());
  EXPECT_FALSE(Parse(std::string(20000, '[')).has_value());
}

TEST(JsonParse, InvalidUtf8InStringsReadsAsReplacement) {
  auto v = Parse("\"a\xffz\"");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->text, "a\xEF\xBF\xBDz");
}

TEST(JsonKeys, ExactMatchFirstThenCaseInsensitive) {
  constexpr std::string_view names[] = {"host", "Host2", "port"};
  EXPECT_EQ(MatchKey("host", names), 0u);
  EXPECT_EQ(MatchKey("HOST", names), 0u);
  EXPECT_EQ(MatchKey("host2", names), 1u);
  EXPECT_EQ(MatchKey("hostx", names), std::nullopt);
}

TEST(JsonValues, Int32RangeAndStrictTypes) {
  EXPECT_EQ(AsInt32(*Parse("-5"), "k").value(), -5);
  EXPECT_EQ(AsInt32(*Parse("2147483647"), "k").value(), 2147483647);
  EXPECT_FALSE(AsInt32(*Parse("2147483648"), "k").has_value());
  EXPECT_FALSE(AsInt32(*Parse("30.5"), "k").has_value());
  EXPECT_FALSE(AsInt32(*Parse("1e2"), "k").has_value());
  EXPECT_FALSE(AsInt32(*Parse("\"5\""), "k").has_value());
  EXPECT_FALSE(AsString(*Parse("8080"), "port").has_value());
  EXPECT_FALSE(AsBool(*Parse("\"true\""), "k").has_value());
}

}  // namespace
}  // namespace tw::util::json
