#include "configuration/bech32.h"

#include <gtest/gtest.h>

namespace tw::configuration {
namespace {

// Checksummed texts from the Bech32 reference vectors; each decodes and encodes back unchanged.
constexpr std::string_view kValid[] = {
    "A12UEL5L",
    "a12uel5l",
    "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
    "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
    "11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j",
    "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
    "?1ezyfcl",
};

TEST(Bech32, ReferenceTextsDecodeAndEncodeBack) {
  for (auto text : kValid) {
    auto decoded = DecodeBech32(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().message;
    auto encoded = EncodeBech32(decoded->hrp, decoded->data);
    ASSERT_TRUE(encoded) << text;
    EXPECT_EQ(*encoded, text);
  }
}

TEST(Bech32, RejectsMalformedTexts) {
  struct Case {
    std::string_view text;
    std::string_view why;
  };
  constexpr Case kInvalid[] = {
      {"pzry9x0s0muk", "no separator"},
      {"1pzry9x0s0muk", "empty human-readable part"},
      {"x1b4n0q5v", "letter b is not in the data alphabet"},
      {"li1dgmt3", "checksum shorter than six characters"},
      {"A1G7SGD8", "checksum made over the upper-case part"},
      {"10a06t8", "empty human-readable part"},
      {"1qzzfhee", "empty human-readable part"},
      {"A12uEL5L", "mixed case"},
      {"a12uel5m", "last checksum character changed"},
      {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxx", "checksum changed"},
      {"abcdef1pzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "data character dropped"},
      {"a\x7f" "1qqqqqq", "control character in human-readable part"},
  };
  for (auto [text, why] : kInvalid) EXPECT_FALSE(DecodeBech32(text)) << why << ": " << text;
}

TEST(Bech32, KeepsLetterCaseOfTheHumanReadablePart) {
  const std::string bytes(32, '\x5a');
  auto upper = EncodeBech32("AGE-SECRET-KEY-", bytes);
  ASSERT_TRUE(upper);
  EXPECT_TRUE(upper->starts_with("AGE-SECRET-KEY-1"));
  EXPECT_EQ(upper->size(), 74u);
  auto lower = EncodeBech32("age", bytes);
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->size(), 62u);
  auto back = DecodeBech32(*upper);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->hrp, "AGE-SECRET-KEY-");
  EXPECT_EQ(back->data, bytes);
  EXPECT_FALSE(EncodeBech32("Age", bytes));
}

}  // namespace
}  // namespace tw::configuration
