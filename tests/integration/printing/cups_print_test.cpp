// Raw labels through a private cupsd to a capture listener standing in for the label printer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "printer/spooler_cups.h"
#include "printer/testing/recording_spooler.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "twprint/twprint.h"
#include "util/log.h"

namespace tw::twprint {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class CupsPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("CUPS_SERVER").empty() || queue.empty() || captureDir.empty()) {
      GTEST_SKIP() << "no private cupsd (scripts/test-services.sh start sets CUPS_SERVER and TW_CUPS_*)";
    }
  }

  // The capture file holding exactly these bytes, once the job has gone through the spooler.
  bool Arrived(const std::string& bytes, std::chrono::seconds limit = 30s) {
    return test::ArrivedAtCapture(captureDir, bytes, limit);
  }

  // A label nobody else prints, so parallel tests on the same queue never confuse their captures.
  static std::string UniqueLabel(std::string_view body) {
    static std::atomic<int> n{0};
    return "^XA^FD" + std::to_string(::getpid()) + "-" + std::to_string(++n) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "^FS" + std::string(body) +
           "^XZ";
  }

  std::string queue = Env("TW_CUPS_QUEUE");
  std::string captureDir = Env("TW_CUPS_CAPTURE_DIR");
};

TEST_F(CupsPrintTest, LabelArrivesByteForByte) {
  std::string label = UniqueLabel(std::string("\x00\x02\xff\r\n\x1b binary\x00", 14));
  log::Capture capture;
  auto first = Printer(queue).PrintRaw(label);
  auto second = Printer(queue).PrintRaw(UniqueLabel("second"));
  ASSERT_TRUE(first && second) << capture.Text();
  EXPECT_GT(*first, 0) << "CUPS job ids start at 1";
  EXPECT_GT(*second, *first) << "each job has its own CUPS id";
  EXPECT_TRUE(capture.Messages().empty()) << capture.Text();
  EXPECT_TRUE(Arrived(label)) << "no capture file holds the label";
}

TEST_F(CupsPrintTest, LargeLabelWithEveryByteValueArrivesWhole) {
  std::string body;
  for (int i = 0; i < 4096; ++i) {
    for (int b = 0; b < 256; ++b) body += static_cast<char>(b);
  }
  std::string label = UniqueLabel(body);  // about 1 MiB
  log::Capture capture;
  Printer(queue).PrintRaw(label);
  EXPECT_TRUE(capture.Messages().empty()) << capture.Text();
  EXPECT_TRUE(Arrived(label));
}

TEST_F(CupsPrintTest, ParallelPrintsEachArriveWhole) {
  std::vector<std::string> labels;
  for (int i = 0; i < 6; ++i) labels.push_back(UniqueLabel(std::string(1000 + i, 'a' + i)));
  log::Capture capture;
  std::vector<std::thread> threads;
  for (const auto& label : labels) threads.emplace_back([&, label] { Printer(queue).PrintRaw(label); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(capture.Messages().empty()) << capture.Text();
  for (const auto& label : labels) EXPECT_TRUE(Arrived(label)) << label.substr(0, 40);
}

TEST_F(CupsPrintTest, UnknownQueueLogsOneLine) {
  log::Capture capture;
  auto job = Printer("tw_no_such_queue").PrintRaw("^XA^XZ");
  ASSERT_FALSE(job);
  EXPECT_THAT(job.error().what(), StartsWith("\"tw_no_such_queue\": "));
  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 1u) << capture.Text();
  EXPECT_THAT(messages[0], StartsWith("Open printer, \"tw_no_such_queue\" failed: "));
  EXPECT_GT(messages[0].size(), std::string("Open printer, \"tw_no_such_queue\" failed: ").size());
}

TEST_F(CupsPrintTest, QueueRefusingJobsFailsAtStartDocumentAndPrintsNothing) {
  std::string rejecting = Env("TW_CUPS_REJECTING_QUEUE");
  if (rejecting.empty()) {
    GTEST_SKIP() << "TW_CUPS_REJECTING_QUEUE not set";
  }
  std::string label = UniqueLabel("refused");
  log::Capture capture;
  auto job = Printer(rejecting).PrintRaw(label);
  auto messages = capture.Messages();
  ASSERT_FALSE(messages.empty());
  ASSERT_FALSE(job) << "a refused job counts as printed";
  EXPECT_EQ(job.error().what(), "\"" + rejecting + "\": " + messages[0]);
  EXPECT_THAT(messages[0], StartsWith("StartDocument failed: "));
  EXPECT_THAT(messages, Contains(StartsWith("EndDocument failed: ")));
  EXPECT_FALSE(Arrived(label, 3s));
}

TEST_F(CupsPrintTest, ListsThePrivateQueues) {
  log::Capture capture;
  auto names = GetAvailablePrinterNames();
  ASSERT_TRUE(names.has_value()) << capture.Text();
  EXPECT_THAT(*names, Contains(queue));
  if (!Env("TW_CUPS_SECOND_QUEUE").empty()) {
    EXPECT_THAT(*names, Contains(Env("TW_CUPS_SECOND_QUEUE")));
  }
  EXPECT_TRUE(capture.Messages().empty());
}

// With the scheduler gone, printing and listing fail with a log line instead of hanging.
TEST_F(CupsPrintTest, UnreachableSchedulerIsLoggedAndGivesNoList) {
  test::TempDir dir("tw-nocups");
  std::string saved = Env("CUPS_SERVER");
  ::setenv("CUPS_SERVER", (dir / "absent.sock").c_str(), 1);
  log::Capture capture;
  std::optional<std::vector<std::string>> names{std::vector<std::string>{"untouched"}};
  // The client library reads the server setting once per thread: ask from a fresh one.
  std::thread([&] {
    Printer(queue).PrintRaw("^XA^XZ");
    names = GetAvailablePrinterNames();
  }).join();
  ::setenv("CUPS_SERVER", saved.c_str(), 1);
  EXPECT_EQ(names, std::nullopt);
  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 2u) << capture.Text();
  EXPECT_THAT(messages[0], StartsWith("Open printer, \"" + queue + "\" failed: "));
  EXPECT_THAT(messages[1], StartsWith("ReadNames failed: "));
}

// A scheduler that stops answering or drops the connection: the print fails at Open once the wait
// runs out, instead of blocking its caller (a web request, a queue poll) indefinitely, and the log
// says what happened rather than the library's "Success".
TEST(CupsBrokenScheduler, PrintAndListingGiveUpAndSayWhy) {
  struct Case {
    std::string name;
    bool drop;  // close each connection once the request has arrived, else never answer
    std::string reason;
  };
  const Case cases[] = {
      {"hangs", false, "timed out waiting for the print server"},
      {"drops", true, "connection to the print server lost"},
  };
  for (const auto& c : cases) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 16), 0);  // the kernel completes connections; nobody reads them
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::atomic<bool> done{false};
    std::thread dropper;
    if (c.drop) {
      dropper = std::thread([&] {
        while (!done) {
          pollfd p{listener, POLLIN, 0};
          if (::poll(&p, 1, 100) <= 0) continue;
          int conn = ::accept(listener, nullptr, nullptr);
          if (conn < 0) continue;
          char buf[4096];
          (void)::recv(conn, buf, sizeof buf, 0);  // the request's head, then nothing back
          ::close(conn);
        }
      });
    }

    printer::ScopedSpooler use(
        printer::MakeCupsSpooler({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)}));
    std::string saved = Env("CUPS_SERVER");
    ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);
    log::Capture capture;
    std::optional<std::vector<std::string>> names{std::vector<std::string>{"untouched"}};
    std::thread([&] {
      (void)Printer("tw_raw").PrintRaw("^XA^XZ");
      names = GetAvailablePrinterNames();
    }).join();
    if (saved.empty()) {
      ::unsetenv("CUPS_SERVER");
    } else {
      ::setenv("CUPS_SERVER", saved.c_str(), 1);
    }
    done = true;
    if (dropper.joinable()) dropper.join();
    ::close(listener);

    EXPECT_EQ(names, std::nullopt) << c.name;
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 2u) << c.name << "\n" << capture.Text();
    EXPECT_THAT(messages[0], StartsWith("Open printer, \"tw_raw\" failed: " + c.reason)) << c.name;
    EXPECT_THAT(messages[1], StartsWith("ReadNames failed: " + c.reason)) << c.name;
    EXPECT_THAT(capture.Text(), Not(HasSubstr("Success"))) << c.name;
  }
}

}  // namespace
}  // namespace tw::twprint
