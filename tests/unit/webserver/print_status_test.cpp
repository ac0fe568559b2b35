#include "webserver/print_status.h"

#include <gtest/gtest.h>

#include "webserver/job_records.h"
#include "webserver/printer_health.h"

namespace tw::webserver {
namespace {

TEST(StatusJSON, ReportsEachPrinterAndAnUnreachableSpooler) {
  std::vector<twprint::PrinterStatus> printers = {
      {"Zebra \"ZP\" <450>", true, "stopped", false, {"paused", "media-empty"}, 3, ""},
      {"Office", false, "idle", true, {}, 0, ""},
  };
  EXPECT_EQ(StatusJSON(printers, "Zebra \"ZP\" <450>", 7),
            R"({"spooler":{"ok":true,"error":""},"printer":"Zebra \"ZP\" \u003c450\u003e","labels_printed":7,)"
            R"("printers":[{"name":"Zebra \"ZP\" \u003c450\u003e","default":true,"state":"stopped","accepting":false,)"
            R"("reasons":["paused","media-empty"],"jobs":3,"message":"The printer is paused.","spooler_message":"",)"
            R"("problem":"printer-stopped","device":null},)"
            R"({"name":"Office","default":false,"state":"idle","accepting":true,"reasons":[],"jobs":0,)"
            R"("message":"Ready.","spooler_message":"","problem":"","device":null}]})");
  Result<std::vector<twprint::PrinterStatus>> down = Fail("cannot connect to the print server at /run/cups/cups.sock");
  EXPECT_EQ(StatusJSON(down, "zebra", 0),
            R"({"spooler":{"ok":false,"error":"cannot connect to the print server at /run/cups/cups.sock"},)"
            R"("printer":"zebra","labels_printed":0,"printers":[]})");
}

// What a packer reads about a printer: the printer's own problem first, then whether the spooler
// reaches it, then paused and refusing; the spooler's words kept apart.
TEST(PrinterHealth, SaysWhatIsWrongInPlainWords) {
  device::DeviceStatus outOfLabels;
  outOfLabels.answering = true;
  outOfLabels.errors = {"media-out"};
  outOfLabels.message = "Out of labels: load labels and the label prints";
  struct Case {
    std::string name;
    twprint::PrinterStatus spooler;
    std::optional<device::DeviceStatus> device;
    std::string state, problem, start;
  } cases[] = {
      {"ready", {"z", false, "idle", true, {}, 0, ""}, std::nullopt, "idle", "", "Ready."},
      {"device not answering",
       {"z",
        false,
        "printing",
        true,
        {"connecting-to-device"},
        1,
        "The printer may not exist or is unavailable at this time."},
       std::nullopt,
       "unreachable",
       "printer-unreachable",
       "The printer is not answering"},
      {"paused",
       {"z", false, "stopped", true, {"paused"}, 0, ""},
       std::nullopt,
       "stopped",
       "printer-stopped",
       "The printer is paused."},
      {"refusing",
       {"z", false, "idle", false, {}, 0, ""},
       std::nullopt,
       "idle",
       "printer-rejecting",
       "The printer refuses new labels."},
      {"idle but out of labels",
       {"z", false, "idle", true, {}, 0, ""},
       outOfLabels,
       "error",
       "media-out",
       "Out of labels"},
  };
  for (const auto& c : cases) {
    PrinterHealth h = DescribePrinter(c.spooler, c.device);
    EXPECT_EQ(h.state, c.state) << c.name;
    EXPECT_EQ(h.problem, c.problem) << c.name;
    EXPECT_TRUE(h.message.starts_with(c.start)) << c.name << ": " << h.message;
    EXPECT_EQ(h.spoolerMessage, c.spooler.message) << c.name;
  }
}

TEST(JobJSON, GivesTheSpoolersTimesOrWhatTheServiceSaw) {
  JobRecords jobs;
  JobRecord record{"ab12cd34-9", "zebra", 41, 1'800'000'000, std::nullopt, 1, std::nullopt};
  struct Case {
    twprint::JobStatus status;
    std::string created, completed;
  };
  const Case cases[] = {
      {{"processing", {"job-printing"}, 1'800'000'001, std::nullopt, ""}, R"("2027-01-15T08:00:01Z")", "null"},
      {{"completed", {}, 1'800'000'001, 1'800'000'065, ""}, R"("2027-01-15T08:00:01Z")", R"("2027-01-15T08:01:05Z")"},
      // No times from the spooler: the service's own record stands in for creation.
      {{"pending", {}, std::nullopt, std::nullopt, ""}, R"("2027-01-15T08:00:00Z")", "null"},
  };
  for (const auto& c : cases) {
    std::string reasons = c.status.reasons.empty() ? "[]" : R"(["job-printing"])";
    EXPECT_EQ(JobJSON(jobs, record, c.status),
              R"({"id":"ab12cd34-9","printer":"zebra","state":")" + c.status.state + R"(","reasons":)" + reasons +
                  R"(,"created":)" + c.created + R"(,"completed":)" + c.completed + R"(,"labels":1,"message":")" +
                  JobMessage(c.status.state) + R"(","spooler_message":"","problem":""})");
  }
}

TEST(JobRecords, FindsOnlyIdsItGaveOutAndForgetsTheOldest) {
  JobRecords records(3);
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(records.Add("p" + std::to_string(i), 100 + i));
  EXPECT_FALSE(records.Find(ids[0])) << "beyond the capacity";
  for (int i = 1; i < 4; ++i) {
    auto found = records.Find(ids[i]);
    ASSERT_TRUE(found) << ids[i];
    EXPECT_EQ(found->printer, "p" + std::to_string(i));
    EXPECT_EQ(found->job, 100 + i);
  }
  std::string prefix = ids[3].substr(0, ids[3].find('-') + 1);
  for (const std::string& other : {std::string("1"), std::string(""), prefix + "05", prefix + "4x", prefix + "5",
                                   std::string("00000000-2"), ids[3] + " "}) {
    EXPECT_FALSE(records.Find(other)) << other;
  }
  // Another service instance (a restart) never takes this one's ids for its own.
  JobRecords restarted(3);
  restarted.Add("p", 1);
  EXPECT_FALSE(restarted.Find(ids[1]));
}

}  // namespace
}  // namespace tw::webserver
