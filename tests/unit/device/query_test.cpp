// Asking the virtual label printer over loopback: every trouble it can be switched into is
// seen, and silence, garbage, half answers and slow answers end within the time limits.
#include "device/query.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/temp_dir.h"
#include "virtual_printer.h"

namespace tw::device {
namespace {

using namespace std::chrono_literals;
using Outcome = QueryResult::Outcome;
using Clock = std::chrono::steady_clock;

class QueryTest : public ::testing::Test {
 protected:
  test::TempDir dir_{"tw-device"};
  tools::VirtualPrinter printer_{{.dir = dir_.path()}};
  Address address_{"127.0.0.1", printer_.Port()};

  void Send(std::string_view bytes) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", printer_.Port()));
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    socket.shutdownSend();
    char sink[256];
    while (socket.receiveBytes(sink, sizeof sink) > 0) {
    }
  }
};

TEST_F(QueryTest, EachTroubleIsSeenAndClears) {
  struct Case {
    const char* condition;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool hostStatus;  // printers leave "~HS" unanswered while out of media, ribbon, open or hot
  } cases[] = {
      {"media-out", {"media-out"}, {}, false}, {"ribbon-out", {"ribbon-out"}, {}, false},
      {"head-open", {"head-open"}, {}, false}, {"head-too-hot", {"head-too-hot"}, {}, false},
      {"paused", {"paused"}, {}, true},        {"media-low", {}, {"media-low"}, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(printer_.Command(std::string("set ") + c.condition), "ok");
    auto result = QueryDevice(address_);
    ASSERT_EQ(result.outcome, Outcome::kAnswered) << c.condition << ": " << result.detail;
    EXPECT_EQ(result.status->errors, c.errors) << c.condition;
    EXPECT_EQ(result.status->warnings, c.warnings) << c.condition;
    EXPECT_EQ(result.status->hostStatusAnswered, c.hostStatus) << c.condition;
    EXPECT_EQ(result.status->address, address_);
    ASSERT_EQ(printer_.Command(std::string("clear ") + c.condition), "ok");
    result = QueryDevice(address_);
    ASSERT_EQ(result.outcome, Outcome::kAnswered) << c.condition;
    EXPECT_TRUE(result.status->errors.empty() && result.status->warnings.empty()) << c.condition;
    EXPECT_EQ(result.status->message, "Ready") << c.condition;
  }
}

TEST_F(QueryTest, AHealthyPrinterAnswersAtOnceAndSeesNoJob) {
  auto start = Clock::now();
  auto result = QueryDevice(address_);
  ASSERT_EQ(result.outcome, Outcome::kAnswered) << result.detail;
  EXPECT_TRUE(result.status->hostStatusAnswered);
  // Both answers complete end the wait; the quiet rule is for printers that leave one out.
  EXPECT_LT(Clock::now() - start, 200ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(printer_.Jobs(), 0) << "a status connection is no print job";
}

TEST_F(QueryTest, SlowPrintingCountsDownUntilTheJobCanBeConfirmed) {
  printer_.Command("slow 150");
  Send("^XA^FO50,50^FDone^FS^PQ3^XZ");
  auto first = QueryDevice(address_);
  ASSERT_EQ(first.outcome, Outcome::kAnswered);
  EXPECT_GT(first.status->labelsRemaining + first.status->formatsWaiting, 0);
  EXPECT_EQ(first.status->message.substr(0, 8), "Printing");
  auto deadline = Clock::now() + 5s;
  std::optional<DeviceStatus> last;
  while (Clock::now() < deadline) {
    last = QueryDevice(address_).status;
    if (last && last->labelsRemaining == 0 && last->formatsWaiting == 0) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->labelsRemaining, 0);
  EXPECT_EQ(printer_.Printed(), 3);
  EXPECT_EQ(printer_.Jobs(), 1);
  EXPECT_EQ(test::ReadFile(dir_ / "job-00001.zpl"), "^XA^FO50,50^FDone^FS^PQ3^XZ");
}

TEST_F(QueryTest, APausedPrinterHoldsTheJobInItsBuffer) {
  printer_.Command("set paused");
  Send("^XA^FDx^FS^XZ");
  auto held = QueryDevice(address_);
  ASSERT_EQ(held.outcome, Outcome::kAnswered);
  EXPECT_EQ(held.status->errors, std::vector<std::string>{"paused"});
  EXPECT_EQ(held.status->formatsWaiting, 1);
  printer_.Command("clear paused");
  std::this_thread::sleep_for(500ms);
  auto printed = QueryDevice(address_);
  EXPECT_EQ(printed.status->formatsWaiting, 0);
  EXPECT_EQ(printer_.Printed(), 1);
}

TEST_F(QueryTest, NoAnswerOrHalfAnAnswerEndsWithinTheLimits) {
  const QueryLimits limits{.connect = 1000ms, .answer = 600ms};
  struct Case {
    const char* setting;
    const char* detail;  // "" when answered
  } cases[] = {
      {"set silent", "no answer within the time limit"},
      {"set garbage", "the answer could not be read"},
      {"delay 5000", "no answer within the time limit"},
      // The first ~HS line arrives whole and is read; the counters of the second never do, so
      // such an answer can never confirm a job.
      {"set half", ""},
  };
  for (const auto& c : cases) {
    printer_.Command("clear");
    printer_.Command(c.setting);
    auto start = Clock::now();
    auto result = QueryDevice(address_, limits);
    auto took = Clock::now() - start;
    EXPECT_EQ(result.detail, c.detail) << c.setting;
    if (*c.detail) {
      EXPECT_EQ(result.outcome, Outcome::kSilent) << c.setting;
      EXPECT_FALSE(result.status) << c.setting;
    } else {
      ASSERT_EQ(result.outcome, Outcome::kAnswered) << c.setting;
      EXPECT_FALSE(result.status->hostStatusAnswered) << c.setting;
    }
    EXPECT_LT(took, limits.answer + 300ms) << c.setting;
  }
  printer_.Command("clear");
  printer_.Command("delay 300");
  EXPECT_EQ(QueryDevice(address_, limits).outcome, Outcome::kAnswered) << "slow but within the limit";
}

TEST(Query, TheDefaultLimitsHoldForAPrinterThatNeverAnswers) {
  // A listener that accepts and never says a word, like a printer hung mid-job.
  Poco::Net::ServerSocket mute(Poco::Net::SocketAddress("127.0.0.1", 0));
  auto start = Clock::now();
  auto result = QueryDevice({"127.0.0.1", mute.address().port()});
  auto took = Clock::now() - start;
  EXPECT_EQ(result.outcome, Outcome::kSilent);
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 2500ms);
}

TEST(Query, AnIpv6PrinterIsAskedByItsBracketedAddress) {
  test::TempDir dir("tw-device-v6");
  std::unique_ptr<tools::VirtualPrinter> printer;
  try {
    printer = std::make_unique<tools::VirtualPrinter>(tools::VirtualPrinter::Options{.host = "::1", .dir = dir.path()});
  } catch (const Poco::Exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto address = AddressFromDeviceUri("socket://[::1]:" + std::to_string(printer->Port()));
  ASSERT_TRUE(address);
  auto result = QueryDevice(*address);
  ASSERT_EQ(result.outcome, Outcome::kAnswered) << result.detail;
  EXPECT_EQ(result.status->address.Text(), "[::1]:" + std::to_string(printer->Port()));
}

TEST(Query, ARefusedConnectionIsToldApart) {
  std::uint16_t port;
  {
    Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("127.0.0.1", 0));
    port = closed.address().port();
  }
  auto result = QueryDevice({"127.0.0.1", port});
  EXPECT_EQ(result.outcome, QueryResult::Outcome::kRefused);
}

}  // namespace
}  // namespace tw::device
