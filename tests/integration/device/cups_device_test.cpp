// The virtual label printer behind a private CUPS queue, as a packing station would have a
// network printer: the spooler says where it is, a label sent while it is out of labels reads
// "waiting" and then "printed" once labels are back, and arrives exactly once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "device/rules.h"
#include "device/spooler_device.h"
#include "device/watcher.h"
#include "support/capture.h"
#include "support/own_services.h"
#include "support/temp_dir.h"
#include "virtual_printer.h"

namespace tw::device {
namespace {

using namespace std::chrono_literals;
using State = Confirmation::State;

#define REQUIRE_CUPS()                                \
  if (!test::OwnCups::Available()) {                  \
    if (std::getenv("CI")) FAIL() << "cupsd missing"; \
    GTEST_SKIP() << "cupsd not installed";            \
  }

// One scheduler for the suite: the CUPS library keeps the first server it was pointed at.
class CupsDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::OwnCups::Available()) return;
    cups_ = new test::OwnCups();
    if (!cups_->Start()) return;
    ::setenv("CUPS_SERVER", cups_->server().c_str(), 1);
    started_ = true;
  }
  static void TearDownTestSuite() {
    delete cups_;
    cups_ = nullptr;
  }

  void SetUp() override {
    REQUIRE_CUPS();
    ASSERT_TRUE(started_);
    ASSERT_TRUE(test::CupsAdmin(
        {"lpadmin", "-p", "tw_virtual", "-E", "-v", "socket://127.0.0.1:" + std::to_string(printer_.Port())}));
  }

  // Sends `label` as a raw job to the queue with lp, as any other program on the station would.
  void PrintWithLp(const std::string& label) {
    test::WriteFile(dir_ / "label.zpl", label);
    ASSERT_TRUE(test::CupsAdmin({"lp", "-d", "tw_virtual", "-o", "raw", (dir_ / "label.zpl").string()}));
  }

  bool WaitForJobs(int count, std::chrono::seconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (printer_.Jobs() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return printer_.Jobs() >= count;
  }

  static inline test::OwnCups* cups_ = nullptr;
  static inline bool started_ = false;
  test::TempDir dir_{"tw-cups-device"};
  tools::VirtualPrinter printer_{{.dir = dir_ / "jobs"}};
};

TEST_F(CupsDeviceTest, TheSpoolerSaysWhereASocketPrinterIs) {
  ASSERT_TRUE(test::CupsAdmin({"lpadmin", "-p", "tw_ipp", "-E", "-v", "ipp://127.0.0.1:1/ipp/print"}));
  auto device = LookupSpoolerDevice("TW_VIRTUAL");  // the spooler matches names without letter case
  ASSERT_TRUE(device.address);
  EXPECT_EQ(device.address->Text(), "127.0.0.1:" + std::to_string(printer_.Port()));
  EXPECT_FALSE(device.makeAndModel.empty());
  EXPECT_FALSE(LookupSpoolerDevice("tw_ipp").address) << "an IPP printer is not asked";
  EXPECT_FALSE(LookupSpoolerDevice("no_such_queue").address);
  // A raw queue says nothing of ZPL: it is asked once the service has sent it a ZPL label.
  EXPECT_FALSE(AddressForQueue("tw_virtual", false, {}));
  EXPECT_EQ(AddressForQueue("tw_virtual", true, {}), device.address);
  EXPECT_EQ(AddressForQueue("tw_ipp", false, {{"TW_IPP", "127.0.0.1:6101"}}), (Address{"127.0.0.1", 6101}))
      << "a configured address stands for any queue";
}

TEST_F(CupsDeviceTest, ALabelSentWhileOutOfLabelsWaitsThenPrintsOnce) {
  const auto address = LookupSpoolerDevice("tw_virtual").address;
  ASSERT_TRUE(address);
  Watcher::Options options;
  options.every = 200ms;
  options.fresh = 0ms;
  Watcher watcher(options);
  watcher.Track("tw_virtual", *address);
  watcher.WatchUntil("tw_virtual", std::chrono::steady_clock::now() + 60s);

  // Healthy: the spooler delivers and the printer confirms.
  const std::string first = "^XA^FO20,20^FDfirst^FS^XZ";
  PrintWithLp(first);
  ASSERT_TRUE(WaitForJobs(1));
  JobConfirmation healthy(std::chrono::system_clock::now());
  Confirmation seen;
  for (int i = 0; i < 50 && !healthy.Final(); ++i) {
    seen = healthy.Next(watcher.AskNow("tw_virtual", 3s), std::chrono::system_clock::now());
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(seen.state, State::kPrinted);

  // Out of labels: the spooler still delivers (and calls the job completed), the printer holds it.
  printer_.Command("set media-out");
  const std::string second = "^XA^FO20,20^FDsecond^FS^XZ";
  PrintWithLp(second);
  ASSERT_TRUE(WaitForJobs(2));
  JobConfirmation held(std::chrono::system_clock::now());
  seen = held.Next(watcher.AskNow("tw_virtual", 3s), std::chrono::system_clock::now());
  EXPECT_EQ(seen.state, State::kWaiting);
  EXPECT_EQ(seen.message, "Out of labels: load labels and the label prints");
  EXPECT_EQ(printer_.Printed(), 1);

  printer_.Command("clear media-out");
  for (int i = 0; i < 50 && !held.Final(); ++i) {
    std::this_thread::sleep_for(100ms);
    seen = held.Next(watcher.Status("tw_virtual", 3s), std::chrono::system_clock::now());
  }
  EXPECT_EQ(seen.state, State::kPrinted);
  EXPECT_EQ(printer_.Printed(), 2);
  EXPECT_EQ(printer_.Jobs(), 2) << "status connections are never jobs";
  EXPECT_EQ(test::ReadFile(dir_ / "jobs" / "job-00002.zpl"), second);
}

TEST_F(CupsDeviceTest, ASilentPrinterIsAProblemOnlyOnceItHasAnswered) {
  const auto address = LookupSpoolerDevice("tw_virtual").address;
  ASSERT_TRUE(address);
  Watcher::Options options;
  options.fresh = 0ms;
  options.limits = {.connect = 500ms, .answer = 500ms};
  Watcher watcher(options);
  printer_.Command("set silent");
  watcher.Track("tw_virtual", *address);
  EXPECT_FALSE(watcher.Status("tw_virtual", 2s));
  printer_.Command("clear");
  ASSERT_TRUE(watcher.Status("tw_virtual", 2s));
  printer_.Command("set silent");
  auto silent = watcher.Status("tw_virtual", 2s);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->errors, std::vector<std::string>{"not-answering"});
}

}  // namespace
}  // namespace tw::device
