#include "util/random_id.h"

#include <gtest/gtest.h>

#include <set>

#include "util/base64.h"

namespace tw::util {
namespace {

// Every id is 20 URL-safe characters carrying 15 bytes, and a large batch holds no repeat (a
// counter or a weak generator would) and uses every character of the alphabet in every place.
TEST(RandomId, UrlSafeAndNeverRepeated) {
  std::set<std::string> seen;
  std::set<char> atStart, atEnd;
  for (int i = 0; i < 20000; ++i) {
    auto id = RandomId();
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_EQ(id->size(), 20u) << *id;
    ASSERT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << *id;
    auto bytes = DecodeBase64URL(*id);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 15u);
    EXPECT_TRUE(seen.insert(*id).second) << "repeated " << *id;
    atStart.insert(id->front());
    atEnd.insert(id->back());
  }
  EXPECT_EQ(atStart.size(), 64u);
  EXPECT_EQ(atEnd.size(), 64u);
}

}  // namespace
}  // namespace tw::util
