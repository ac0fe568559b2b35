#include "util/base64.h"

#include <gtest/gtest.h>

namespace tw::util {
namespace {

struct DecodeCase {
  std::string_view in;
  std::string_view out;  // expected bytes when error is empty
  std::string_view error;
};

const DecodeCase kDecodeCases[] = {
    {"", "", ""},
    {"Zg==", "f", ""},
    {"Zm8=", "fo", ""},
    {"Zm9v", "foo", ""},
    {"Zm9v\r\nYmFy", "foobar", ""},
    {"Zm\n9v", "foo", ""},
    {"Zm9vYg=\n=", "foob", ""},
    {"fldD", "~WC", ""},
    {"foo", "", "illegal base64 data at input byte 0"},
    {"Zm9", "", "illegal base64 data at input byte 0"},
    {"Zg", "", "illegal base64 data at input byte 0"},
    {"Zg=", "", "illegal base64 data at input byte 3"},
    {"Z===", "", "illegal base64 data at input byte 1"},
    {"Zm9v!", "", "illegal base64 data at input byte 4"},
    {"Zg==Zg==", "", "illegal base64 data at input byte 4"},
    {"Zm 9v", "", "illegal base64 data at input byte 2"},
    {"=", "", "illegal base64 data at input byte 0"},
    {"Zm8=x", "", "illegal base64 data at input byte 4"},
};

TEST(Base64, DecodesLikeTheStandardDecoder) {
  for (const auto& c : kDecodeCases) {
    auto got = DecodeBase64(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message;
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().message, c.error) << c.in;
    }
  }
}

TEST(Base64, RoundTripsEveryLengthInBothAlphabets) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)).value(), bytes);
    EXPECT_EQ(DecodeBase64URL(EncodeBase64URL(bytes)).value(), bytes);
    bytes += static_cast<char>(n * 37 + 250);
  }
  EXPECT_EQ(EncodeBase64("\xfb\xff"), "+/8=");
  EXPECT_EQ(EncodeBase64URL("\xfb\xff"), "-_8=");
  EXPECT_FALSE(DecodeBase64URL("+/8=").has_value());
}

}  // namespace
}  // namespace tw::util
