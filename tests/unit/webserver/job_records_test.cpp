// Job ids: any page may print and then ask for a job, so ids must not lead to other clients' jobs.
#include "webserver/job_records.h"

#include <gtest/gtest.h>

#include <set>

#include "util/base64.h"

namespace tw::webserver {
namespace {

TEST(JobIds, AreRandomURLSafeAndCarryNoCount) {
  JobRecords records;
  std::set<std::string> seen;
  std::string previous;
  for (int i = 0; i < 2000; ++i) {
    std::string id = records.Add("zebra", i);
    ASSERT_EQ(id.size(), 20u) << id;
    ASSERT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << id;
    auto bits = util::DecodeBase64URL(id);
    ASSERT_TRUE(bits.has_value());
    EXPECT_EQ(bits->size() * 8, 120u);
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    // Consecutive ids share no prefix longer than chance allows (a per-run prefix would).
    size_t common = 0;
    while (common < id.size() && common < previous.size() && id[common] == previous[common]) ++common;
    EXPECT_LT(common, 6u) << previous << " then " << id;
    previous = id;
  }
}

TEST(JobIds, MemoryStaysBoundedAndForgottenIdsAreNotFound) {
  JobRecords records(100);
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(records.Add("p" + std::to_string(i), i));
  for (int i = 0; i < 900; ++i) EXPECT_FALSE(records.Find(ids[i])) << i;
  for (int i = 900; i < 1000; ++i) {
    auto found = records.Find(ids[i]);
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(found->printer, "p" + std::to_string(i));
    EXPECT_EQ(found->job, i);
  }
  EXPECT_EQ(records.NoteEnded(ids[950], 7), 7);
  EXPECT_EQ(records.NoteEnded(ids[950], 9), 7) << "the first time seen ended is kept";
  EXPECT_EQ(records.Find(ids[950])->seenEnded, 7);
  EXPECT_EQ(records.NoteEnded(ids[0], 9), 9) << "a forgotten id remembers nothing";
}

}  // namespace
}  // namespace tw::webserver
