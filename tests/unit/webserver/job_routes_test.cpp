// The job routes over HTTP against the recording spooler: what a cancel answers for each thing
// the spooler may do, and what a job the spooler forgot reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "unit/webserver/site_fixture.h"
#include "util/base64.h"

namespace tw::webserver {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class JobRoutes : public SiteTest {
 protected:
  // Prints one label and returns its id.
  std::string PrintOne() {
    auto reply = PostForm("/", "label=" + util::EncodeBase64("^XA^FDjob^XZ"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.Header("Tarnwell-Job").value_or("");
  }
  // The state of job `id` once it reads `want`, or the last one read after a while.
  std::string StateOnce(const std::string& id, const std::string& want) {
    std::string state;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      auto record = site.jobs.Find(id);
      state = record ? record->status.state : "";
      if (state == want) break;
      std::this_thread::sleep_for(20ms);
    }
    return state;
  }
  test::HttpResponse Delete(const std::string& id) {
    auto reply = test::Http(test::HttpRequest("DELETE", URL("/jobs/" + id)));
    return reply ? *reply : test::HttpResponse{};
  }
};

TEST_F(JobRoutes, CancelAnswersWhatTheSpoolerDid) {
  struct Case {
    const char* name;
    bool cancelFails;
    std::string afterwards;  // the job's state at the spooler once the cancel was asked for
    int status;
    std::string keyword, body;
    std::string kept;  // what the job's record reads afterwards
  };
  const Case cases[] = {
      {"withdrawn", false, "", 200, "", "\"state\":\"canceled\"", "canceled"},
      {"refused, still waiting", true, "pending", 502, "cancel-failed",
       "The spooler did not cancel the job.\nthe spooler says no", "pending"},
      {"refused because it printed meanwhile", true, "completed", 409, "job-finished",
       "This job has already ended: there is nothing left to cancel.\nthe spooler says no", "completed"},
  };
  for (const auto& c : cases) {
    // A spooler of the case's own: its first job is number 1.
    auto own = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"Zebra <B>"});
    printer::ScopedSpooler use(own);
    own->SetJobStatus(1, {"pending", {}, std::nullopt, std::nullopt, ""});
    const std::string id = PrintOne();
    ASSERT_EQ(StateOnce(id, "pending"), "pending") << c.name;
    if (c.cancelFails) own->FailOn("CancelJob", Error("the spooler says no"));
    if (!c.afterwards.empty()) own->SetJobStatus(1, {c.afterwards, {}, std::nullopt, std::nullopt, ""});
    auto reply = Delete(id);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.Header("Tarnwell-Error").value_or(""), c.keyword) << c.name;
    EXPECT_THAT(reply.body, HasSubstr(c.body)) << c.name;
    EXPECT_EQ(site.jobs.Find(id)->status.state, c.kept) << c.name;
    // Ended before its spooler goes, so that the follower asks no other spooler about it.
    if (!site.jobs.Find(id)->ended) {
      own->SetJobStatus(1, {"canceled", {}, std::nullopt, std::nullopt, ""});
      EXPECT_EQ(StateOnce(id, "canceled"), "canceled") << c.name;
    }
  }
}

// Where the spooler forgets a job it was last seen holding, the job reads gone, with a sentence.
TEST_F(JobRoutes, AJobTheSpoolerForgotReadsGone) {
  spooler->SetJobStatus(1, {"pending", {}, std::nullopt, std::nullopt, ""});
  const std::string id = PrintOne();
  ASSERT_EQ(StateOnce(id, "pending"), "pending");
  spooler->SetJobStatus(1, {"gone", {}, std::nullopt, std::nullopt, ""});
  ASSERT_EQ(StateOnce(id, "gone"), "gone");
  auto reply = Get("/jobs/" + id);
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr("\"state\":\"gone\""));
  EXPECT_THAT(reply.body, HasSubstr("\"completed\":null"));
  EXPECT_THAT(reply.body, HasSubstr("The spooler no longer knows this job"));
  EXPECT_EQ(Delete(id).status, 409);
}

}  // namespace
}  // namespace tw::webserver
