#include "twprint/twprint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "printer/testing/recording_spooler.h"
#include "util/log.h"

namespace tw::twprint {
namespace {

using printer::RecordingSpooler;
using Lines = std::vector<std::string>;

const Lines kAllSteps = {"Open Zebra", "StartDocument Tarnwell RAW", "StartPage", "Write 6", "EndPage", "EndDocument",
                         "Close"};

class PrintRawTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingSpooler> spooler = std::make_shared<RecordingSpooler>(Lines{"Zebra", "Office Laser"});
  printer::ScopedSpooler use{spooler};
  log::Capture capture;
};

TEST_F(PrintRawTest, SendsTheLabelAsOneRawDocumentAndLogsNothing) {
  (void)Printer("Zebra").PrintRaw("first");
  auto job = Printer("Zebra").PrintRaw("^XA^XZ");
  ASSERT_TRUE(job) << job.error().what();
  EXPECT_EQ(*job, 2) << "the id is the spooler's id of this job";
  ASSERT_EQ(spooler->Documents().size(), 2u);
  EXPECT_EQ(spooler->Documents()[1].job, 2);
  auto calls = spooler->Calls();
  EXPECT_EQ(Lines(calls.begin() + 7, calls.end()), kAllSteps);
  auto doc = spooler->Documents()[1];
  EXPECT_EQ(doc.printer, "Zebra");
  EXPECT_EQ(doc.name, "Tarnwell");
  EXPECT_EQ(doc.datatype, "RAW");
  EXPECT_EQ(doc.data, "^XA^XZ");
  EXPECT_TRUE(doc.ended);
  EXPECT_TRUE(capture.Messages().empty());
}

TEST_F(PrintRawTest, BinaryBytesPassUnchanged) {
  std::string label("\x00\x02\xff\r\n^XA\x00", 9);
  Printer("Zebra").PrintRaw(label);
  ASSERT_EQ(spooler->Documents().size(), 1u);
  EXPECT_EQ(spooler->Documents()[0].data, label);
}

TEST_F(PrintRawTest, EmptyLabelNeverReachesTheSpooler) {
  auto job = Printer("Zebra").PrintRaw("");
  EXPECT_EQ(job, Fail(R"("Zebra": empty document)"));
  EXPECT_TRUE(spooler->Calls().empty());
  EXPECT_EQ(capture.Messages(), Lines{"Cannot send empty document to printer"});
}

TEST_F(PrintRawTest, UnknownPrinterLogsOneQuotedLineAndStops) {
  auto job = Printer("No \"such\" printer").PrintRaw("^XA^XZ");
  EXPECT_EQ(job, Fail(R"("No \"such\" printer": The printer name is invalid.)"));
  EXPECT_EQ(spooler->Calls(), Lines{"Open No \"such\" printer"});
  EXPECT_EQ(capture.Messages(), Lines{R"(Open printer, "No \"such\" printer" failed: The printer name is invalid.)"});
}

TEST_F(PrintRawTest, SetNameSwitchesThePrinterOfTheNextPrint) {
  Printer target("Zebra");
  target.SetName("Office Laser");
  target.PrintRaw("x");
  ASSERT_EQ(spooler->Documents().size(), 1u);
  EXPECT_EQ(spooler->Documents()[0].printer, "Office Laser");
}

// Each failing spooler step, what the log shows and what the caller is told (the first failure;
// a failed Close leaves the ended job whole). Steps after a failure still run, so the handle is
// always closed; on a real spooler later steps then fail too, as they do here.
struct FailureCase {
  std::string failing;
  Lines log;
  std::string reason;  // empty: the job counts as printed
};

TEST_F(PrintRawTest, EveryStepAfterOpenRunsAndFailuresAreLogged) {
  const FailureCase cases[] = {
      {"StartDocument",
       {"StartDocument failed: The handle is invalid.", "StartPage failed: no document is started",
        "Write failed: no document is started", "EndPage failed: no page is started",
        "EndDocument failed: no document is started"},
       "StartDocument failed: The handle is invalid."},
      {"StartPage",
       {"StartPage failed: The handle is invalid.", "EndPage failed: no page is started"},
       "StartPage failed: The handle is invalid."},
      {"Write", {"Write failed: The handle is invalid."}, "Write failed: The handle is invalid."},
      {"EndPage", {"EndPage failed: The handle is invalid."}, "EndPage failed: The handle is invalid."},
      {"EndDocument", {"EndDocument failed: The handle is invalid."}, "EndDocument failed: The handle is invalid."},
      {"Close", {}, ""},
  };
  for (const auto& c : cases) {
    auto failing = std::make_shared<RecordingSpooler>(Lines{"Zebra"});
    failing->FailOn(c.failing, Error("The handle is invalid."));
    printer::ScopedSpooler useFailing(failing);
    log::Capture lines;
    auto job = Printer("Zebra").PrintRaw("^XA^XZ");
    if (c.reason.empty()) {
      EXPECT_EQ(job, 1) << c.failing;
    } else {
      EXPECT_EQ(job, Fail("\"Zebra\": " + c.reason)) << c.failing;
    }
    EXPECT_EQ(failing->Calls(), kAllSteps) << c.failing;
    EXPECT_EQ(lines.Messages(), c.log) << c.failing;
    EXPECT_EQ(failing->OpenHandles(), 0) << c.failing;
  }
}

TEST_F(PrintRawTest, ShortWriteIsLogged) {
  spooler->LimitWrite(4);
  auto job = Printer("Zebra").PrintRaw("0123456789");
  EXPECT_EQ(job, Fail(R"("Zebra": Write failed: 4 of 10 bytes written)")) << "a cut label is not printed";
  EXPECT_EQ(capture.Messages(), Lines{"Write failed: 4 of 10 bytes written"});
}

TEST_F(PrintRawTest, ConcurrentPrintsAreSeparateDocuments) {
  std::vector<std::thread> threads;
  std::vector<JobId> ids(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &ids] { ids[i] = Printer("Zebra").PrintRaw("label " + std::to_string(i)).value_or(0); });
  }
  for (auto& t : threads) t.join();
  auto docs = spooler->Documents();
  ASSERT_EQ(docs.size(), 8u);
  std::vector<std::string> data;
  for (auto& d : docs) {
    data.push_back(d.data);
    // Each thread was told the id of its own document.
    EXPECT_EQ(d.data, "label " + std::to_string(std::find(ids.begin(), ids.end(), d.job) - ids.begin()));
  }
  EXPECT_THAT(data, ::testing::UnorderedElementsAre("label 0", "label 1", "label 2", "label 3", "label 4", "label 5",
                                                    "label 6", "label 7"));
  EXPECT_EQ(spooler->OpenHandles(), 0);
}

TEST(GetAvailablePrinterNames, EmptyListIsNotAFailure) {
  auto spooler = std::make_shared<RecordingSpooler>();
  printer::ScopedSpooler use(spooler);
  log::Capture capture;
  auto names = GetAvailablePrinterNames();
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->empty());
  EXPECT_TRUE(capture.Messages().empty());

  spooler->SetPrinters({"Zebra", "Office Laser"});
  EXPECT_EQ(GetAvailablePrinterNames(), (Lines{"Zebra", "Office Laser"}));
}

TEST(GetAvailablePrinterNames, FailureGivesNoListAndALogLine) {
  auto spooler = std::make_shared<RecordingSpooler>(Lines{"Zebra"});
  spooler->FailOn("ReadNames", Error("The RPC server is unavailable."));
  printer::ScopedSpooler use(spooler);
  log::Capture capture;
  EXPECT_EQ(GetAvailablePrinterNames(), std::nullopt);
  EXPECT_EQ(capture.Messages(), Lines{"ReadNames failed: The RPC server is unavailable."});
}

}  // namespace
}  // namespace tw::twprint
