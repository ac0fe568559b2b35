// "/jobs" and the job actions of the real program: jobs of every source listed, cancelled while
// held, printed again byte for byte, and followed until they end on a scheduler that keeps no job
// history.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/endpoints/capture_queue.h"
#include "service_clients.h"
#include "support/http_client.h"
#include "support/recording_http_server.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const util::json::Value* Member(const util::json::Value& object, std::string_view key) {
  for (const auto& [name, value] : object.members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string Text(const util::json::Value& object, std::string_view key) {
  const auto* v = Member(object, key);
  return v && v->IsString() ? v->text : "";
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// One service for the suite, printing to a capture queue of its own, with a beanstalkd tube and a
// heartbeat whose first answer carries one label.
class Jobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    beanstalkd_ = Env("TW_BEANSTALKD_ADDR");
    if (Env("CUPS_SERVER").empty() || beanstalkd_.empty()) return;
    queue_ = new CaptureQueue("tw_jobs_" + std::to_string(::getpid()));
    other_ = new CaptureQueue("tw_jobs_other_" + std::to_string(::getpid()));
    beatLabel_ = UniqueLabel("jobs-beat");
    heartbeat_ = new RecordingHttpServer([](const RecordedRequest& r) {
      bool first = r.body.find(R"("online":"1")") != std::string::npos;
      return CannedReply{
          200, "application/json", first ? R"({"labels":[")" + util::EncodeBase64(beatLabel_) + R"("]})" : "{}", {}};
    });
    tube_ = "jobs-" + std::to_string(::getpid());
    port_ = FreePort();
    dir_ = new TempDir("tw-jobs");
    WriteFile(*dir_ / "config.json",
              "{\"host\":\"127.0.0.1\",\"port\":\"" + std::to_string(port_) +
                  "\",\"printer\":" + util::json::Quoted(queue_->Name()) +
                  ",\"open_browser\":false,\"heart_beat_url\":" + util::json::Quoted(heartbeat_->url("/beat")) +
                  ",\"heart_beat_interval\":3600,\"queues\":[{\"type\":\"beanstalkd\",\"endpoint\":" +
                  util::json::Quoted(beanstalkd_) + ",\"tube\":\"" + tube_ + "\"}]}");
    service_ = new ServiceProcess(dir_->path());
    ready_ = service_->WaitForBanner().has_value();
    // The heartbeat's label comes first: no test counts it among its own.
    beatArrived_ = ready_ && !queue_->WaitFor(0, 1, 30s).empty();
  }
  static void TearDownTestSuite() {
    delete service_;
    delete heartbeat_;
    delete other_;
    delete queue_;
    delete dir_;
    service_ = nullptr;
  }
  void SetUp() override {
    if (service_ == nullptr) GTEST_SKIP() << "no private cupsd or beanstalkd: start the test services first";
    ASSERT_TRUE(queue_->Ok() && other_->Ok()) << "lpadmin could not create the capture queues";
    ASSERT_TRUE(ready_) << service_->Output();
    mark_ = queue_->Count();
  }
  void TearDown() override {
    if (service_ != nullptr) Shell("cupsenable '" + queue_->Name() + "'");
  }

  static std::string URL(const std::string& target) { return "http://127.0.0.1:" + std::to_string(port_) + target; }

  // Prints one label through "/" and returns its job id.
  std::string PrintLabel(const std::string& label) {
    HttpResponse reply =
        Post(URL("/"), "label=" + Escaped(util::EncodeBase64(label)), "application/x-www-form-urlencoded");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.Header("Tarnwell-Job").value_or("");
  }
  static std::string Escaped(const std::string& base64) {
    std::string out;
    for (char c : base64) out += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    return out;
  }

  static util::json::Value Json(const HttpResponse& reply) {
    auto parsed = util::json::Parse(reply.body);
    EXPECT_TRUE(parsed) << reply.status << " " << reply.body;
    return parsed ? *parsed : util::json::Value{};
  }
  util::json::Value Job(const std::string& id) { return Json(Get(URL("/jobs/" + id))); }
  // The job's state once it is `want`, or the last state seen after `limit`.
  std::string WaitForState(const std::string& id, const std::string& want, std::chrono::seconds limit = 20s) {
    std::string state;
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      state = Text(Job(id), "state");
      if (state == want) break;
      std::this_thread::sleep_for(100ms);
    }
    return state;
  }
  // The records of "/jobs" with the query `query`.
  std::vector<util::json::Value> List(const std::string& query = "") {
    HttpResponse reply = Get(URL("/jobs" + query));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin").value_or(""), "*");
    util::json::Value list = Json(reply);
    const auto* jobs = Member(list, "jobs");
    return jobs ? jobs->items : std::vector<util::json::Value>{};
  }
  static const util::json::Value* Listed(const std::vector<util::json::Value>& jobs, const std::string& id) {
    for (const auto& job : jobs) {
      if (Text(job, "id") == id) return &job;
    }
    return nullptr;
  }
  // Jobs that arrive at the capture queue since the test began, waiting for `n`.
  std::vector<std::string> Printed(size_t n, std::chrono::seconds timeout = 30s) {
    auto jobs = queue_->WaitFor(mark_, n, timeout);
    mark_ += jobs.size();
    return jobs;
  }

  static inline std::string beanstalkd_, tube_, beatLabel_;
  static inline int port_ = 0;
  static inline bool ready_ = false, beatArrived_ = false;
  static inline CaptureQueue* queue_ = nullptr;
  static inline CaptureQueue* other_ = nullptr;
  static inline RecordingHttpServer* heartbeat_ = nullptr;
  static inline TempDir* dir_ = nullptr;
  static inline ServiceProcess* service_ = nullptr;
  size_t mark_ = 0;
};

// Web labels, packing slips, queue messages and heartbeat labels all show in one list, newest
// first, each followed to "completed" although the scheduler forgets every job as it ends.
TEST_F(Jobs, ListsJobsOfEverySourceNewestFirstUntilTheyComplete) {
  ASSERT_TRUE(beatArrived_);
  ASSERT_THAT(queue_->Jobs(), ::testing::Contains(beatLabel_)) << "the heartbeat's label";
  const std::string web = PrintLabel(UniqueLabel("jobs-web"));
  HttpResponse slip =
      Post(URL("/packlist"), R"({"order_number":"1001","items":[{"Sku":"S-1","Qty":1}]})", "application/json");
  ASSERT_EQ(slip.status, 200) << slip.body;
  const std::string packlist = slip.Header("Tarnwell-Job").value_or("");
  const std::string fromTube = UniqueLabel("jobs-tube");
  ASSERT_TRUE(PutBeanstalkJob(beanstalkd_, tube_, util::EncodeBase64(fromTube)));

  std::map<std::string, std::string> idOf;  // by source
  std::vector<util::json::Value> jobs;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    jobs = List();
    idOf.clear();
    bool allCompleted = true;
    for (const auto& job : jobs) {
      idOf.emplace(Text(job, "source"), Text(job, "id"));
      allCompleted = allCompleted && Text(job, "state") == "completed";
    }
    if (idOf.size() == 4 && allCompleted) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(idOf.size(), 4u) << service_->Log();
  EXPECT_EQ(idOf["web"], web);
  EXPECT_EQ(idOf["packlist"], packlist);
  ASSERT_TRUE(idOf.contains("queue") && idOf.contains("heartbeat"));
  // Newest first: the queue's job was put in last, the heartbeat's came first of all.
  EXPECT_EQ(Text(jobs.front(), "source"), "queue");
  EXPECT_EQ(Text(jobs.back(), "source"), "heartbeat");
  for (const auto& job : jobs) {
    const std::string source = Text(job, "source");
    EXPECT_EQ(Text(job, "state"), "completed") << source << ": the scheduler's own notification says so";
    EXPECT_TRUE(Member(job, "completed") && Member(job, "completed")->IsString()) << source;
    EXPECT_EQ(Text(job, "printer"), queue_->Name()) << source;
    ASSERT_NE(Member(job, "reprintable"), nullptr) << source;
    EXPECT_TRUE(Member(job, "reprintable")->boolean) << source;
    // The list's record is "/jobs/ID"'s with the source and whether it can be printed again.
    util::json::Value single = Job(Text(job, "id"));
    EXPECT_EQ(Text(single, "state"), "completed") << source;
    EXPECT_EQ(Member(single, "source"), nullptr);
  }

  // Printer names compare without letter case, as the spoolers match them.
  std::string upper = queue_->Name();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(List("?printer=" + upper).size(), jobs.size());
  EXPECT_TRUE(List("?printer=" + other_->Name()).empty());
  EXPECT_EQ(List("?state=completed").size(), jobs.size());
  EXPECT_TRUE(List("?state=canceled").empty());
}

// A job held at a stopped queue is withdrawn: it reads canceled and never prints once the queue
// starts again; a second cancel finds it ended. A page of another site can cancel nothing.
TEST_F(Jobs, CancelOfAHeldJobWithdrawsIt) {
  ASSERT_TRUE(Shell("cupsdisable '" + queue_->Name() + "'"));
  const std::string id = PrintLabel(UniqueLabel("jobs-held"));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(WaitForState(id, "pending"), "pending");

  HttpRequest crossSite("DELETE", URL("/jobs/" + id));
  crossSite.headers = {{"Origin", "https://shop.example"}, {"Sec-Fetch-Site", "cross-site"}};
  auto refused = Http(crossSite);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->Header("Tarnwell-Error").value_or(""), "cross-site");
  HttpRequest crossSiteForm("POST", URL("/jobs/" + id + "/cancel"));
  crossSiteForm.headers = {{"Origin", "https://shop.example"}};
  auto refusedForm = Http(crossSiteForm);
  ASSERT_TRUE(refusedForm);
  EXPECT_EQ(refusedForm->status, 403);
  EXPECT_EQ(Text(Job(id), "state"), "pending") << "a refused cancel changed the job";

  auto cancelled = Http(HttpRequest("DELETE", URL("/jobs/" + id)));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, 200) << cancelled->body;
  EXPECT_EQ(Text(Json(*cancelled), "state"), "canceled");
  EXPECT_EQ(Text(Job(id), "state"), "canceled");

  ASSERT_TRUE(Shell("cupsenable '" + queue_->Name() + "'"));
  EXPECT_THAT(Printed(1, 3s), ::testing::IsEmpty()) << "the cancelled label printed";
  // Still canceled after the follower looked again at a scheduler that forgot the job.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Text(Job(id), "state"), "canceled");

  for (const char* method : {"DELETE", "POST"}) {
    HttpRequest again(method, URL(std::string("/jobs/") + id + (std::string(method) == "POST" ? "/cancel" : "")));
    auto finished = Http(again);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 409) << method;
    EXPECT_EQ(finished->Header("Tarnwell-Error").value_or(""), "job-finished") << method;
    EXPECT_THAT(finished->body, StartsWith("This job has already ended")) << method;
  }
}

// A job cancelled at the scheduler (cancel -a), which keeps no history, reads canceled.
TEST_F(Jobs, JobCancelledAtTheSpoolerReadsCanceled) {
  ASSERT_TRUE(Shell("cupsdisable '" + queue_->Name() + "'"));
  const std::string id = PrintLabel(UniqueLabel("jobs-outside"));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(WaitForState(id, "pending"), "pending");
  ASSERT_TRUE(Shell("cancel -a '" + queue_->Name() + "'"));
  EXPECT_EQ(WaitForState(id, "canceled"), "canceled") << service_->Log();
  ASSERT_TRUE(Shell("cupsenable '" + queue_->Name() + "'"));
  EXPECT_THAT(Printed(1, 2s), ::testing::IsEmpty());
  auto finished = Http(HttpRequest("DELETE", URL("/jobs/" + id)));
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, 409);
}

// The same bytes again, as a new job, to the same printer or the form's; its picture from them.
TEST_F(Jobs, ReprintArrivesByteForByteAsANewJob) {
  const std::string label = UniqueLabel(std::string("^FO20,20^GB100,100,50^FS \x00\x02\xff\r\n", 28));
  const std::string id = PrintLabel(label);
  ASSERT_THAT(Printed(1), ::testing::ElementsAre(label));

  auto again = Http(HttpRequest("POST", URL("/jobs/" + id + "/reprint")));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
  const std::string newId = again->Header("Tarnwell-Job").value_or("");
  EXPECT_FALSE(newId.empty());
  EXPECT_NE(newId, id);
  util::json::Value record = Json(*again);
  EXPECT_EQ(Text(record, "id"), newId);
  EXPECT_EQ(Text(record, "source"), "reprint");
  EXPECT_EQ(Text(record, "printer"), queue_->Name());
  EXPECT_THAT(Printed(1), ::testing::ElementsAre(label));

  const size_t before = other_->Count();
  HttpRequest elsewhere("POST", URL("/jobs/" + id + "/reprint"), "printer=" + other_->Name());
  elsewhere.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto moved = Http(elsewhere);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 200) << moved->body;
  EXPECT_EQ(Text(Json(*moved), "printer"), other_->Name());
  EXPECT_THAT(other_->WaitFor(before, 1, 30s), ::testing::ElementsAre(label));

  HttpRequest crossSite("POST", URL("/jobs/" + id + "/reprint"));
  crossSite.headers = {{"Origin", "https://shop.example"}};
  auto refused = Http(crossSite);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_THAT(Printed(1, 2s), ::testing::IsEmpty()) << "a cross-site reprint printed";

  HttpResponse picture = Get(URL("/jobs/" + id + "/preview"));
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.Header("Content-Type").value_or(""), "image/png");
  EXPECT_THAT(picture.body, StartsWith("\x89PNG"));
  const std::string epl = PrintLabel("N\nA50,50,0,3,1,1,N,\"jobs\"\nP1\n");
  ASSERT_EQ(Printed(1).size(), 1u);
  HttpResponse notZpl = Get(URL("/jobs/" + epl + "/preview"));
  EXPECT_EQ(notZpl.status, 415);
  EXPECT_EQ(notZpl.Header("Tarnwell-Error").value_or(""), "not-zpl");
}

// After 200 newer jobs a job's bytes are no longer kept: it can't be printed again or drawn.
TEST_F(Jobs, ReprintOnceTheBytesWereDroppedIsGone) {
  const std::string first = PrintLabel(UniqueLabel("jobs-dropped"));
  std::string body;
  for (int i = 0; i < 200; ++i)
    body += (body.empty() ? "" : "&") + std::string("label[]=") +
            Escaped(util::EncodeBase64("^XA^FD" + std::to_string(i) + "^XZ"));
  HttpResponse many = Post(URL("/"), body, "application/x-www-form-urlencoded");
  ASSERT_EQ(many.status, 200);
  EXPECT_EQ(Printed(201, 60s).size(), 201u);

  auto gone = Http(HttpRequest("POST", URL("/jobs/" + first + "/reprint")));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 410);
  EXPECT_EQ(gone->Header("Tarnwell-Error").value_or(""), "job-not-kept");
  EXPECT_EQ(Get(URL("/jobs/" + first + "/preview")).status, 410);
  const auto jobs = List();
  const util::json::Value* listed = Listed(jobs, first);
  ASSERT_NE(listed, nullptr) << "the job is still listed";
  EXPECT_FALSE(Member(*listed, "reprintable")->boolean);
  EXPECT_THAT(Printed(1, 2s), ::testing::IsEmpty());
}

// A document's pages stream into its job as Ghostscript renders them and are never held whole: the
// job is followed like any other but can't be printed again.
TEST_F(Jobs, ADocumentsJobIsFollowedButNotKept) {
  const std::string id =
      PrintLabel("%!PS-Adobe-3.0\n<< /PageSize [288 432] >> setpagedevice\n"
                 "newpath 20 20 moveto 200 300 lineto 10 setlinewidth stroke showpage\n");
  ASSERT_FALSE(id.empty()) << service_->Log();
  auto printed = Printed(1);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_THAT(printed[0], StartsWith("^XA")) << "the document's label";
  EXPECT_EQ(WaitForState(id, "completed"), "completed");
  const auto jobs = List();
  const util::json::Value* listed = Listed(jobs, id);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(Text(*listed, "source"), "web");
  EXPECT_FALSE(Member(*listed, "reprintable")->boolean);
  auto again = Http(HttpRequest("POST", URL("/jobs/" + id + "/reprint")));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 410);
  EXPECT_EQ(again->Header("Tarnwell-Error").value_or(""), "job-not-kept");
  EXPECT_THAT(Printed(1, 2s), ::testing::IsEmpty());
}

// Unknown ids, methods a job address does not take, and each failure's keyword.
TEST_F(Jobs, RefusalsCarryTheirStatusAllowAndKeyword) {
  const std::string id = PrintLabel(UniqueLabel("jobs-methods"));
  ASSERT_EQ(Printed(1).size(), 1u);
  struct Case {
    std::string method, target;
    int status;
    std::string keyword, allow;
  };
  const Case cases[] = {
      {"DELETE", "/jobs/NoSuchJobId0000000", 404, "job-not-found", ""},
      {"GET", "/jobs/NoSuchJobId0000000", 404, "job-not-found", ""},
      {"POST", "/jobs/NoSuchJobId0000000/reprint", 404, "job-not-found", ""},
      {"POST", "/jobs/NoSuchJobId0000000/cancel", 404, "job-not-found", ""},
      {"PUT", "/jobs/" + id, 405, "method-not-allowed", "GET, HEAD, DELETE, OPTIONS"},
      {"GET", "/jobs/" + id + "/reprint", 405, "method-not-allowed", "POST, OPTIONS"},
      {"DELETE", "/jobs/" + id + "/cancel", 405, "method-not-allowed", "POST, OPTIONS"},
      {"POST", "/jobs/" + id + "/preview", 405, "method-not-allowed", "GET, HEAD, OPTIONS"},
      {"POST", "/jobs", 405, "method-not-allowed", "GET, HEAD, OPTIONS"},
  };
  for (const auto& c : cases) {
    auto reply = Http(HttpRequest(c.method, URL(c.target)));
    ASSERT_TRUE(reply) << c.method << " " << c.target;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply->Header("Tarnwell-Error").value_or(""), c.keyword) << c.method << " " << c.target;
    EXPECT_EQ(reply->Header("Allow").value_or(""), c.allow) << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace tw::test
