// The whole service against the virtual label printer behind a queue of the test cupsd: what a
// packer sees on /status and on a job's record while the printer is in trouble and once it is
// out of it, and that a printer talking nonsense never holds up a print or a page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "device/status.h"
#include "support/capture.h"
#include "support/event_stream.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/json_read.h"
#include "virtual_printer.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::json::Value;

constexpr auto kWithin = 5s;  // how soon a packer sees a printer's problem come and go

int Shell(const std::string& command) { return std::system(command.c_str()); }

const Value* Member(const Value* object, std::string_view key) {
  if (!object) return nullptr;
  for (const auto& [k, v] : object->members) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string Text(const Value* value) { return value && value->IsString() ? value->text : "<none>"; }

// The first error keyword of a printer's "device" member, "" when it has none, "<unwatched>"
// when the printer is not asked.
std::string FirstError(const Value* printer) {
  const Value* device = Member(printer, "device");
  if (!device || device->IsNull()) return "<unwatched>";
  const Value* errors = Member(device, "errors");
  return errors && !errors->items.empty() ? errors->items.front().text : "";
}

// This station's printer in a `status` event, as FirstError reads it; "<none>" for other events.
std::string FirstErrorIn(const test::StreamEvent& event, const std::string& queue) {
  if (event.type != "status") return "<none>";
  auto status = util::json::Parse(event.data);
  if (!status) return "<none>";
  if (const Value* printers = Member(&*status, "printers")) {
    for (const auto& p : printers->items) {
      if (Text(Member(&p, "name")) == queue) return FirstError(&p);
    }
  }
  return "<none>";
}

// Polls `check` until it holds or `limit` passed; true when it held.
bool Eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
}

// A station whose only printer is the virtual one, on a queue of its own in the test cupsd.
class DeviceService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("CUPS_SERVER")) GTEST_SKIP() << "start the test services first (make services-up)";
    queue_ = "tw_virtual_" + std::to_string(printer_.Port());
    ASSERT_EQ(Shell("lpadmin -p " + queue_ + " -E -v socket://127.0.0.1:" + std::to_string(printer_.Port())), 0);
    test::WriteFile(dir_ / "config.json", R"({"host":"127.0.0.1","port":"0","printer":")" + queue_ +
                                              R"(","open_browser":false,"use_ssl":false})");
    service_ = std::make_unique<test::ServiceProcess>(dir_.path());
    auto banner = service_->WaitForBanner();
    ASSERT_TRUE(banner) << service_->Output();
    url_ = "http://127.0.0.1:" + std::to_string(test::ServiceProcess::PortOf(*banner));
  }
  void TearDown() override {
    service_.reset();
    if (!queue_.empty()) Shell("lpadmin -x " + queue_ + " 2>/dev/null");
  }

  // Prints `label` through "/" and returns the reply.
  test::HttpResponse Print(const std::string& label) {
    return test::Post(url_ + "/", "label=" + util::EncodeBase64(label), "application/x-www-form-urlencoded");
  }

  // This station's printer as /status shows it.
  Value StatusOfPrinter() {
    auto reply = test::Get(url_ + "/status");
    auto parsed = util::json::Parse(reply.body);
    if (!parsed) return {};
    if (const Value* printers = Member(&*parsed, "printers")) {
      for (const auto& p : printers->items) {
        if (Text(Member(&p, "name")) == queue_) return p;
      }
    }
    return {};
  }

  Value JobRecord(const std::string& id) {
    auto parsed = util::json::Parse(test::Get(url_ + "/jobs/" + id).body);
    return parsed ? *parsed : Value{};
  }

  // How many kept jobs at the virtual printer hold `label`.
  int Arrivals(const std::string& label) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_ / "jobs", ec)) {
      if (entry.path().extension() == ".zpl" && test::ReadFile(entry.path()).find(label) != std::string::npos) ++n;
    }
    return n;
  }

  // Prints a label while the printer is healthy and waits for it to read "printed": from then
  // on the service asks the printer (a raw queue is asked once it was sent ZPL).
  void PrintHealthy() {
    const std::string label = "^XA^FO20,20^FDhealthy " + std::to_string(++healthyLabels_) + "^FS^XZ";
    auto reply = Print(label);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string id = reply.Header("Tarnwell-Job").value_or("");
    ASSERT_FALSE(id.empty());
    std::string state;
    EXPECT_TRUE(Eventually([&] { return (state = Text(Member(&(job_ = JobRecord(id)), "state"))) == "printed"; }, 20s))
        << "last: " << state;
    EXPECT_EQ(Arrivals(label), 1);
  }

  test::TempDir dir_{"tw-device-service"};
  tools::VirtualPrinter printer_{{.dir = dir_ / "jobs"}};
  std::string queue_;
  std::unique_ptr<test::ServiceProcess> service_;
  std::string url_;
  Value job_;
  int healthyLabels_ = 0;
};

struct Trouble {
  std::string_view condition;  // the virtual printer's name for it
  std::string_view keyword;    // what /status and the print reply call it
};
constexpr Trouble kTroubles[] = {
    {"media-out", "media-out"}, {"head-open", "head-open"},  {"ribbon-out", "ribbon-out"},
    {"paused", "paused"},       {"silent", "not-answering"},
};

TEST_F(DeviceService, EachProblemShowsOnStatusOnTheJobAndToSubscribersAndClearsOnceItEnds) {
  PrintHealthy();
  {
    Value healthy = StatusOfPrinter();
    EXPECT_EQ(FirstError(&healthy), "");
    EXPECT_EQ(Text(Member(&healthy, "state")), "idle");
  }
  // A page following /events, which asks nothing itself.
  test::EventStream events(url_ + "/events");
  auto latest = events.WaitFor([&](const auto& e) { return FirstErrorIn(e, queue_) == ""; }, kWithin);
  ASSERT_TRUE(latest) << "no status event with the healthy printer";
  for (const auto& [condition, keyword] : kTroubles) {
    SCOPED_TRACE(std::string(condition));
    const std::string sentence(device::KeywordMessage(keyword));
    ASSERT_EQ(printer_.Command("set " + std::string(condition)), "ok");
    auto seenByStream =
        events.WaitFor([&](const auto& e) { return FirstErrorIn(e, queue_) == keyword; }, kWithin, *latest + 1);
    EXPECT_TRUE(seenByStream) << "the problem did not reach the event stream";
    if (seenByStream) latest = seenByStream;
    Value seen;
    EXPECT_TRUE(Eventually([&] { return FirstError(&(seen = StatusOfPrinter())) == keyword; }, kWithin))
        << "device error: " << FirstError(&seen);
    EXPECT_EQ(Text(Member(&seen, "state")), "error");
    EXPECT_EQ(Text(Member(&seen, "message")), sentence);

    // A label sent now is held by the printer: its record says why, and it prints once fixed.
    const std::string label = "^XA^FO20,20^FDsent while " + std::string(condition) + "^FS^XZ";
    auto reply = Print(label);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("Tarnwell-Printer-Problem").value_or(""), keyword);
    const std::string id = reply.Header("Tarnwell-Job").value_or("");
    Value job;
    EXPECT_TRUE(Eventually([&] { return Text(Member(&(job = JobRecord(id)), "state")) == "waiting"; }, kWithin))
        << "job state: " << Text(Member(&job, "state"));
    EXPECT_EQ(Text(Member(&job, "message")), sentence);
    EXPECT_EQ(Text(Member(&job, "problem")), keyword);

    ASSERT_EQ(printer_.Command("clear " + std::string(condition)), "ok");
    auto clearedOnStream =
        events.WaitFor([&](const auto& e) { return FirstErrorIn(e, queue_) == ""; }, kWithin, *latest + 1);
    EXPECT_TRUE(clearedOnStream) << "the recovery did not reach the event stream";
    if (clearedOnStream) latest = clearedOnStream;
    EXPECT_TRUE(Eventually([&] { return FirstError(&(seen = StatusOfPrinter())) == ""; }, kWithin))
        << "device error: " << FirstError(&seen);
    EXPECT_EQ(Text(Member(&seen, "state")), "idle");
    // The page following the stream learns that the held label printed, without asking.
    auto printedOnStream = events.WaitFor(
        [&](const auto& e) {
          return e.type == "job" && e.data.find("\"id\":\"" + id + "\"") != std::string::npos &&
                 e.data.find("\"state\":\"printed\"") != std::string::npos;
        },
        kWithin);
    EXPECT_TRUE(printedOnStream) << "no job event said the held label printed";
    EXPECT_TRUE(Eventually([&] { return Text(Member(&(job = JobRecord(id)), "state")) == "printed"; }, kWithin))
        << "job state: " << Text(Member(&job, "state")) << ", " << Text(Member(&job, "message"));
    EXPECT_EQ(Arrivals(label), 1) << "the label arrives exactly once";
  }
}

// Nonsense and half answers, from a printer that answered well before and from one that never
// did: every print and every page is answered at its usual pace, and the label arrives.
struct Babble {
  std::string_view condition;
  bool answeredBefore;
};
constexpr Babble kBabbles[] = {{"garbage", true}, {"half", true}, {"garbage", false}, {"half", false}};
// The longest a request waits for a printer's own answer, with room for a loaded machine.
constexpr auto kNeverBlocked = 4s;

TEST_F(DeviceService, APrinterAnsweringNonsenseNeverHoldsUpAPrintOrAPage) {
  int n = 0;
  for (const auto& [condition, answeredBefore] : kBabbles) {
    SCOPED_TRACE(std::string(condition) + (answeredBefore ? " after good answers" : " from the start"));
    if (answeredBefore) {
      PrintHealthy();
    } else {
      // A service that never heard a good answer from it.
      service_.reset();
      service_ = std::make_unique<test::ServiceProcess>(dir_.path());
      auto banner = service_->WaitForBanner();
      ASSERT_TRUE(banner) << service_->Output();
      url_ = "http://127.0.0.1:" + std::to_string(test::ServiceProcess::PortOf(*banner));
    }
    ASSERT_EQ(printer_.Command("set " + std::string(condition)), "ok");
    for (int i = 0; i < 3; ++i) {
      const std::string label = "^XA^FO20,20^FD" + std::string(condition) + " " + std::to_string(++n) + "^FS^XZ";
      auto started = std::chrono::steady_clock::now();
      auto reply = Print(label);
      EXPECT_EQ(reply.status, 200) << reply.body;
      EXPECT_LT(std::chrono::steady_clock::now() - started, kNeverBlocked) << "print " << i;
      for (const char* path : {"/status", "/", "/printers"}) {
        started = std::chrono::steady_clock::now();
        auto page = test::Get(url_ + path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - started, kNeverBlocked) << path << " " << i;
      }
      EXPECT_TRUE(Eventually([&] { return Arrivals(label) == 1; }, 20s)) << label;
    }
    ASSERT_EQ(printer_.Command("clear"), "ok");
  }
}

}  // namespace
}  // namespace tw
