// "/events" over HTTP as a page's EventSource reads it: the status at once, then the printers'
// changes and the jobs' events, and no reading of the spooler while nobody listens.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/event_stream.h"
#include "unit/webserver/site_fixture.h"

namespace tw::webserver {
namespace {

using namespace std::chrono_literals;

using EventsRoute = SiteTest;

bool IsStatus(const test::StreamEvent& e) { return e.type == "status"; }

int SpoolerReads(const printer::RecordingSpooler& spooler) {
  int n = 0;
  for (const auto& call : spooler.Calls()) n += call == "ReadPrinters";
  return n;
}

TEST_F(EventsRoute, ASubscriberGetsTheStatusAtOnceThenChangesAndJobs) {
  test::EventStream stream(URL("/events"));
  ASSERT_EQ(stream.WaitForStatus(10s), 200);
  EXPECT_EQ(stream.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(stream.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(stream.Header("X-Accel-Buffering"), "no");
  EXPECT_EQ(stream.Header("Access-Control-Allow-Origin"), "*") << "pages that may read /status may read this";

  auto first = stream.WaitFor(IsStatus, 10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 0u) << "the status comes first";
  auto initial = stream.Events()[0].data;
  EXPECT_EQ(initial, Get("/status").body) << "the record /status answers";

  spooler->SetPrinterStatus({printer::PrinterStatus{"HP Laser Jet", false, "idle", true, {}, 0, {}},
                             printer::PrinterStatus{"Zebra <B>", false, "stopped", true, {"paused"}, 0, {}}});
  auto stopped = stream.WaitFor(
      [](const test::StreamEvent& e) {
        return IsStatus(e) && e.data.find(R"("state":"stopped")") != std::string::npos;
      },
      10s, 1);
  ASSERT_TRUE(stopped.has_value()) << "no status event for the stopped printer";

  site.events.Publish("job", R"({"id":"ab12","state":"completed"})");
  auto job = stream.WaitFor([](const test::StreamEvent& e) { return e.type == "job"; }, 10s);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(stream.Events()[*job].data, R"({"id":"ab12","state":"completed"})");

  // Readings that say the same about the printers send nothing more.
  std::this_thread::sleep_for(2500ms);
  int statuses = 0;
  for (const auto& e : stream.Events()) statuses += IsStatus(e);
  EXPECT_EQ(statuses, 2);
}

TEST_F(EventsRoute, TheSpoolerIsReadOnlyWhileSomeoneSubscribes) {
  {
    test::EventStream stream(URL("/events"));
    ASSERT_TRUE(stream.WaitFor(IsStatus, 10s).has_value());
    int atStart = SpoolerReads(*spooler);
    for (int i = 0; i < 100 && SpoolerReads(*spooler) < atStart + 2; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_GE(SpoolerReads(*spooler), atStart + 2) << "the status is not read again while subscribed";
  }
  for (int i = 0; i < 100 && site.events.Subscribers() > 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(site.events.Subscribers(), 0u) << "the stream outlived its client";
  std::this_thread::sleep_for(1500ms);  // a reading under way when the last one left
  int after = SpoolerReads(*spooler);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(SpoolerReads(*spooler), after);
}

}  // namespace
}  // namespace tw::webserver
