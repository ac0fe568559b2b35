// Which printers are asked, and what a job the spooler completed reads on a watched printer.
#include "device/rules.h"

#include <gtest/gtest.h>

namespace tw::device {
namespace {

using namespace std::chrono_literals;
using State = Confirmation::State;
using TimePoint = std::chrono::system_clock::time_point;

TEST(AddressToAsk, OnlyZplPrintersWithAnAddress) {
  const PrinterAddresses configured = {{"Packing USB", "10.0.0.9:9100"}, {"broken", "not an address"}};
  const SpoolerDevice socketZpl{Address{"10.0.0.5", 9100}, "Zebra ZPL Label Printer"};
  const SpoolerDevice socketEpl{Address{"10.0.0.6", 9100}, "Zebra EPL2 Label Printer"};
  const SpoolerDevice idZpl{Address{"10.0.0.7", 9100}, "MFG:Zebra Technologies;CMD:ZPL;MDL:GK420d;"};
  const SpoolerDevice usb{std::nullopt, "Zebra ZPL Label Printer"};
  struct Case {
    const char* name;
    std::string queue;
    SpoolerDevice spooler;
    bool zplSent;
    std::optional<std::string> address;
  } cases[] = {
      {"ZPL make and model", "zebra", socketZpl, false, "10.0.0.5:9100"},
      {"ZPL in the device id", "zebra", idZpl, false, "10.0.0.7:9100"},
      {"EPL2 only", "epl", socketEpl, false, std::nullopt},
      {"EPL2 queue that was sent a ZPL label", "epl", socketEpl, true, "10.0.0.6:9100"},
      {"raw queue, nothing known", "raw", {Address{"10.0.0.8", 9100}, ""}, false, std::nullopt},
      {"no socket device", "usb", usb, true, std::nullopt},
      {"configured, letter case free, wins over the spooler", "PACKING usb", socketEpl, false, "10.0.0.9:9100"},
      {"configured but unreadable", "broken", usb, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto address = AddressToAsk(c.queue, c.spooler, c.zplSent, configured);
    ASSERT_EQ(address.has_value(), c.address.has_value()) << c.name;
    if (address) {
      EXPECT_EQ(address->Text(), *c.address) << c.name;
    }
  }
  EXPECT_TRUE(SpeaksZpl("Broken", "", false, configured)) << "named in the configuration";
}

DeviceStatus Answer(TimePoint checked, std::vector<std::string> errors = {}, int formats = 0, std::int64_t labels = 0,
                    bool hostStatus = true) {
  DeviceStatus s;
  s.answering = true;
  s.hostStatusAnswered = hostStatus;
  s.errors = std::move(errors);
  s.formatsWaiting = formats;
  s.labelsRemaining = labels;
  s.checked = checked;
  ComposeMessage(s);
  return s;
}

TEST(ConfirmJob, PrintedOnlyOnACleanAnswerAfterTheSpooler) {
  const TimePoint done = std::chrono::system_clock::from_time_t(1'700'000'000);
  const TimePoint after = done + 1s;
  struct Case {
    const char* name;
    std::optional<DeviceStatus> latest;
    TimePoint now;
    State state;
    std::string message;
  } cases[] = {
      {"clean answer", Answer(after), after, State::kPrinted, "Ready"},
      {"answer from before the spooler finished", Answer(done - 1s), after, State::kPending, ""},
      {"a format still in the buffer", Answer(after, {}, 1), after, State::kPending, "Printing"},
      {"labels still to print", Answer(after, {}, 0, 3), after, State::kPending, "Printing: 3 labels to go"},
      {"only ~HQES answered", Answer(after, {}, 0, 0, false), after, State::kPending, "Ready"},
      {"out of labels", Answer(after, {"media-out"}), after, State::kWaiting,
       "Out of labels: load labels and the label prints"},
      {"silent since", SilentStatus({}, after), after, State::kWaiting,
       "Not answering: switched off, unplugged, out of labels or head open"},
      {"never asked, 2 minutes on", std::nullopt, done + 2min, State::kUnconfirmed, "The printer gave no answer"},
      {"still printing 2 minutes on", Answer(done + 2min, {}, 0, 1), done + 2min, State::kUnconfirmed,
       "Printing: 1 label to go"},
      {"an error outlasts the limit: still waiting", Answer(done + 5min, {"head-open"}), done + 5min, State::kWaiting,
       "Print head open: close it and the label prints"},
  };
  for (const auto& c : cases) {
    auto result = ConfirmJob(c.latest, done, done, c.now);
    EXPECT_EQ(result.state, c.state) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
}

TEST(JobConfirmation, AJobThatWaitsOutAProblemGetsTheFullTimeToPrint) {
  const TimePoint done = std::chrono::system_clock::from_time_t(1'700'000'000);
  JobConfirmation job(done);
  EXPECT_EQ(job.Next(Answer(done + 1s, {"media-out"}), done + 1s).state, State::kWaiting);
  EXPECT_EQ(job.Next(Answer(done + 10min, {"media-out"}), done + 10min).state, State::kWaiting);
  // Labels are back; the printer is still on the label 1 minute later: not yet given up on.
  EXPECT_EQ(job.Next(Answer(done + 11min, {}, 0, 1), done + 11min).state, State::kPending);
  EXPECT_EQ(job.Next(Answer(done + 11min + 5s), done + 11min + 5s).state, State::kPrinted);
  EXPECT_TRUE(job.Final());
  EXPECT_EQ(job.Next(Answer(done + 12min, {"media-out"}), done + 12min).state, State::kPrinted) << "final stays";

  JobConfirmation lost(done);
  EXPECT_EQ(lost.Next(Answer(done + 1min, {}, 0, 1), done + 1min).state, State::kPending);
  EXPECT_EQ(lost.Next(std::nullopt, done + 2min).state, State::kUnconfirmed);
  EXPECT_TRUE(lost.Final());
  EXPECT_EQ(ConfirmationName(State::kUnconfirmed), "unconfirmed");
}

}  // namespace
}  // namespace tw::device
