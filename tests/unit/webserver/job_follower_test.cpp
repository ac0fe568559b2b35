// What a job reads after each look at the spooler: the last state seen stays once the spooler
// forgets the job, and "completed" appears only where the spooler said so (or, on a spooler that
// deletes printed jobs, once it was seen printing).
#include "webserver/job_follower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::webserver {
namespace {

constexpr std::int64_t kNow = 1'800'000'100;

struct Look {
  std::string state;
  std::optional<std::int64_t> completed = std::nullopt;
};

struct LookCase {
  const char* name;
  bool deletesPrinted;
  std::vector<Look> looks;
  std::string state;                      // what the record reads at the end
  std::optional<std::int64_t> completed;  // its end time
  bool ended;
  std::string message;
};

const LookCase kLooks[] = {
    {"printed, the spooler's end time",
     false,
     {{"processing"}, {"completed", 1'800'000'050}},
     "completed",
     1'800'000'050,
     true,
     ""},
    {"ended without a time: when it was seen", false, {{"completed"}}, "completed", kNow, true, ""},
    {"canceled at the spooler, then forgotten",
     false,
     {{"pending"}, {"canceled"}, {"gone"}},
     "canceled",
     kNow,
     true,
     ""},
    {"aborted, then forgotten", false, {{"processing"}, {"aborted"}, {"gone"}}, "aborted", kNow, true, ""},
    {"forgotten before it was seen ending",
     false,
     {{"pending"}, {"gone"}},
     "gone",
     std::nullopt,
     true,
     std::string(kGoneMessage)},
    {"forgotten while printing, where history is merely off",
     false,
     {{"processing"}, {"gone"}},
     "gone",
     std::nullopt,
     true,
     std::string(kGoneMessage)},
    {"deleted after printing: printed", true, {{"pending"}, {"processing"}, {"gone"}}, "completed", kNow, true, ""},
    {"deleted before printing: gone",
     true,
     {{"pending"}, {"gone"}},
     "gone",
     std::nullopt,
     true,
     std::string(kGoneMessage)},
    {"still held", false, {{"held"}, {"held"}}, "held", std::nullopt, false, ""},
    {"an ended job no longer changes",
     false,
     {{"completed", 1'800'000'050}, {"processing"}},
     "completed",
     1'800'000'050,
     true,
     ""},
};

TEST(ApplySpoolerLook, KeepsTheLastStateSeen) {
  for (const auto& c : kLooks) {
    JobRecord record;
    record.id = "id";
    for (const Look& look : c.looks) {
      twprint::JobStatus seen{look.state, {}, std::nullopt, look.completed, ""};
      ApplySpoolerLook(record, seen, c.deletesPrinted, kNow);
    }
    EXPECT_EQ(record.status.state, c.state) << c.name;
    EXPECT_EQ(record.status.completed, c.completed) << c.name;
    EXPECT_EQ(record.ended, c.ended) << c.name;
    EXPECT_EQ(record.message, c.message) << c.name;
  }
}

// Only what a client sees counts as a change (each change is published as an event).
TEST(ApplySpoolerLook, SaysWhetherAClientWouldSeeAChange) {
  JobRecord record;
  EXPECT_FALSE(ApplySpoolerLook(record, {"pending", {}, std::nullopt, std::nullopt, ""}, false, kNow));
  EXPECT_TRUE(ApplySpoolerLook(record, {"pending", {"printer-stopped"}, std::nullopt, std::nullopt, ""}, false, kNow));
  EXPECT_TRUE(
      ApplySpoolerLook(record, {"pending", {"printer-stopped"}, std::nullopt, std::nullopt, "paused"}, false, kNow));
  EXPECT_TRUE(ApplySpoolerLook(record, {"canceled", {}, std::nullopt, std::nullopt, ""}, false, kNow));
  EXPECT_FALSE(ApplySpoolerLook(record, {"gone", {}, std::nullopt, std::nullopt, ""}, false, kNow));
  EXPECT_FALSE(MarkCanceled(record, kNow)) << "an ended job can't be canceled";

  JobRecord held;
  EXPECT_TRUE(MarkCanceled(held, kNow));
  EXPECT_EQ(held.status.state, "canceled");
  EXPECT_TRUE(held.ended);
}

}  // namespace
}  // namespace tw::webserver
