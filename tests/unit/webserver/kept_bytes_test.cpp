// The bytes kept for reprinting: bounded by count and size, the oldest going first, and a job
// larger than the whole bound never pushing the others out.
#include "webserver/kept_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tw::webserver {
namespace {

struct BoundsCase {
  const char* name;
  size_t maxJobs, maxBytes;
  std::vector<size_t> sizes;     // jobs kept in this order, named "0", "1", ...
  std::vector<size_t> expected;  // the jobs still kept afterwards
};

const BoundsCase kBounds[] = {
    {"within both bounds", 3, 100, {10, 20, 30}, {0, 1, 2}},
    {"the count bound drops the oldest", 3, 1000, {1, 1, 1, 1, 1}, {2, 3, 4}},
    {"the size bound drops the oldest", 10, 100, {40, 40, 40}, {1, 2}},
    {"exactly the size bound still fits", 10, 100, {60, 40}, {0, 1}},
    {"one byte over drops as many as needed", 10, 100, {30, 30, 30, 91}, {3}},
    {"too large for the bound is not kept, the rest stay", 10, 100, {10, 101, 20}, {0, 2}},
    {"whichever bound comes first", 2, 100, {10, 80, 20}, {1, 2}},
    {"empty bytes are kept like any", 2, 100, {0, 0, 0}, {1, 2}},
    {"no room at all keeps nothing", 0, 100, {1}, {}},
};

TEST(KeptBytes, KeepsTheNewestWithinBothBounds) {
  for (const auto& c : kBounds) {
    KeptBytes kept(c.maxJobs, c.maxBytes);
    for (size_t i = 0; i < c.sizes.size(); ++i) kept.Keep(std::to_string(i), std::string(c.sizes[i], char('a' + i)));
    size_t total = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const bool wanted = std::find(c.expected.begin(), c.expected.end(), i) != c.expected.end();
      auto bytes = kept.Find(std::to_string(i));
      EXPECT_EQ(bytes != nullptr, wanted) << c.name << ": job " << i;
      if (bytes && wanted) {
        EXPECT_EQ(*bytes, std::string(c.sizes[i], char('a' + i))) << c.name << ": job " << i;
        total += bytes->size();
      }
    }
    EXPECT_EQ(kept.Jobs(), c.expected.size()) << c.name;
    EXPECT_EQ(kept.Bytes(), total) << c.name;
    EXPECT_LE(kept.Bytes(), c.maxBytes) << c.name;
  }
}

// The service's own bounds: 200 jobs or 64 MiB, whichever is reached first.
TEST(KeptBytes, ServiceBoundsAre200JobsOr64MiB) {
  KeptBytes byCount;
  for (int i = 0; i < 250; ++i) byCount.Keep(std::to_string(i), "^XA^XZ");
  EXPECT_EQ(byCount.Jobs(), 200u);
  EXPECT_FALSE(byCount.Find("49"));
  EXPECT_TRUE(byCount.Find("50"));

  KeptBytes bySize;
  const std::string mebibyte(size_t{1} << 20, 'z');
  for (int i = 0; i < 70; ++i) bySize.Keep(std::to_string(i), mebibyte);
  EXPECT_EQ(bySize.Jobs(), 64u);
  EXPECT_EQ(bySize.Bytes(), size_t{64} << 20);
  EXPECT_FALSE(bySize.Find("5"));
  EXPECT_TRUE(bySize.Find("6"));
}

// Bytes handed out stay whole while newer jobs push them out of the store.
TEST(KeptBytes, BytesHandedOutOutliveTheirPlace) {
  KeptBytes kept(1, 100);
  kept.Keep("old", "^XA^FDold^XZ");
  auto held = kept.Find("old");
  kept.Keep("new", "^XA^FDnew^XZ");
  EXPECT_FALSE(kept.Find("old"));
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, "^XA^FDold^XZ");
}

}  // namespace
}  // namespace tw::webserver
