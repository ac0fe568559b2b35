#include "startup/queue_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "util/base64.h"
#include "util/log.h"

namespace tw::startup {
namespace {

using ::testing::ElementsAre;

struct Job {
  std::string printer;
  std::string data;
  bool operator==(const Job&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Job& job) { return os << job.printer << " <- " << job.data; }

// Records what would reach the spooler: each print with the name the target had at that moment.
class RecordingPrinter : public QueueTarget {
 public:
  explicit RecordingPrinter(std::vector<Job>& jobs, std::string name = "") : jobs_(jobs), name_(std::move(name)) {}
  Result<void> PrintRaw(std::string_view data) override {
    // Stretch the print so that a missing lock would let another thread rename us meanwhile.
    std::string nameBefore = name_;
    std::this_thread::yield();
    jobs_.push_back({nameBefore == name_ ? name_ : "renamed mid-print", std::string(data)});
    // An unknown printer, and the empty document the real target refuses.
    if (name_ == "missing") return Fail("\"missing\": The printer or class does not exist.");
    if (data.empty()) return Fail("\"" + name_ + "\": empty document");
    return {};
  }
  void SetName(std::string name) override { name_ = std::move(name); }

 private:
  std::vector<Job>& jobs_;
  std::string name_;
};

class QueueMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.SetPrinter("configured");
    setPrinterConn(std::make_unique<RecordingPrinter>(jobs_, "initial"));
  }
  void TearDown() override { setPrinterConn(nullptr); }

  configuration::Config config_;
  std::vector<Job> jobs_;
};

const std::string kZpl = "^XA^FO50,50^FDHello^FS^XZ";
const std::string kZplBase64 = util::EncodeBase64(kZpl);

TEST_F(QueueMessage, PrintsEachFormToItsPrinter) {
  struct Case {
    std::string name;
    std::string message;
    std::vector<Job> printed;
    queue::Outcome outcome = queue::Outcome::Done;
  };
  const Case cases[] = {
      {"bare base64", kZplBase64, {{"configured", kZpl}}},
      {"JSON with a printer", R"({"label":")" + kZplBase64 + R"(","printer":"zebra2"})", {{"zebra2", kZpl}}},
      {"JSON without a printer", R"({"label":")" + kZplBase64 + R"("})", {{"configured", kZpl}}},
      {"JSON with an empty printer", R"({"label":")" + kZplBase64 + R"(","printer":""})", {{"configured", kZpl}}},
      {"keys in other letter case", R"({"LABEL":")" + kZplBase64 + R"(","Printer":"zebra3"})", {{"zebra3", kZpl}}},
      {"exact key beats a later folded one",
       R"({"label":")" + kZplBase64 + R"(","PRINTER":"a","printer":"b"})",
       {{"b", kZpl}}},
      {"later duplicate wins", R"({"label":"QQ==","label":")" + kZplBase64 + R"("})", {{"configured", kZpl}}},
      {"null leaves a field as it was", R"({"label":")" + kZplBase64 + R"(","label":null})", {{"configured", kZpl}}},
      {"other keys ignored", R"({"label":")" + kZplBase64 + R"(","copies":3,"printer":"p"})", {{"p", kZpl}}},
      {"base64 over CRLF lines", "XlhB\r\nXkZE\nSGk=", {{"configured", "^XA^FDHi"}}},
      // Valid JSON but not an object: read as the bare label.
      {"digits", "MTIz", {{"configured", "123"}}},
      {"digits that are JSON", "1234", {{"configured", "\xd7\x6d\xf8"}}},
      // A JSON null is the JSON form with no label: the print target refuses the empty document.
      // It fails like any print and is tried again.
      {"null", "null", {{"configured", ""}}, queue::Outcome::Retry},
      // A printer that doesn't exist (yet): the message waits in the queue.
      {"unknown printer",
       R"({"label":")" + kZplBase64 + R"(","printer":"missing"})",
       {{"missing", kZpl}},
       queue::Outcome::Retry},
  };
  for (const auto& c : cases) {
    jobs_.clear();
    EXPECT_EQ(processMessage(c.message, config_), c.outcome) << c.name;
    EXPECT_EQ(jobs_, c.printed) << c.name;
  }
}

TEST_F(QueueMessage, DropsWhatCannotBeDecoded) {
  struct Case {
    std::string name;
    std::string message;
    std::string logged;
  };
  const Case cases[] = {
      {"neither JSON nor base64", "hello world!",
       "Got message from queue but was not JSON or base64: illegal base64 data at input byte 5"},
      {"label is a number", R"({"label":5})",
       "Got message from queue but was not JSON or base64: illegal base64 data at input byte 0"},
      {"padding lost", kZplBase64.substr(0, kZplBase64.size() - 2),
       "Got message from queue but was not JSON or base64: illegal base64 data at input byte 32"},
      {"JSON label not base64", R"({"label":"not base64!","printer":"elsewhere"})",
       "Received JSON message from queue and processed JSON successfully but label was not base64: "
       "illegal base64 data at input byte 3"},
  };
  for (const auto& c : cases) {
    jobs_.clear();
    log::Capture capture;
    EXPECT_EQ(processMessage(c.message, config_), queue::Outcome::SetAside) << c.name;
    EXPECT_THAT(jobs_, ::testing::IsEmpty()) << c.name;
    EXPECT_THAT(capture.Messages(), ElementsAre("Processing message from queue", c.logged)) << c.name;
  }
}

TEST_F(QueueMessage, FailedPrintIsLoggedWithItsReasonAndRetried) {
  log::Capture capture;
  EXPECT_EQ(processMessage(R"({"label":")" + kZplBase64 + R"(","printer":"missing"})", config_), queue::Outcome::Retry);
  EXPECT_THAT(capture.Messages(), ElementsAre("Processing message from queue",
                                              R"(Printing failed: "missing": The printer or class does not exist.)"));
  // Without a print target nothing is lost either.
  setPrinterConn(nullptr);
  EXPECT_EQ(processMessage(kZplBase64, config_), queue::Outcome::Retry);
}

TEST_F(QueueMessage, ChoosesThePrinterByPrecedence) {
  const std::string named = R"({"label":")" + kZplBase64 + R"(","printer":"named"})";
  processMessage(named, config_);
  processMessage(kZplBase64, config_);  // the configured printer again
  // A JSON printer is not applied when the label can't be decoded.
  processMessage(R"({"label":"%%%%","printer":"ignored"})", config_);
  processMessage(kZplBase64, config_);
  // With no configured printer, the name the target already had stays.
  config_.SetPrinter("");
  processMessage(named, config_);
  processMessage(kZplBase64, config_);
  EXPECT_THAT(jobs_, ElementsAre(Job{"named", kZpl}, Job{"configured", kZpl}, Job{"configured", kZpl},
                                 Job{"named", kZpl}, Job{"named", kZpl}));
}

TEST_F(QueueMessage, PrintsEachMessageOnTheTargetChosenForIt) {
  // Queues on several threads share the one target: every print must carry its own printer.
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string printer = "p" + std::to_string(t);
      std::string message = R"({"label":")" + util::EncodeBase64(printer) + R"(","printer":")" + printer + R"("})";
      for (int i = 0; i < kEach; ++i) processMessage(message, config_);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(jobs_.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& job : jobs_) EXPECT_EQ(job.printer, job.data);
}

}  // namespace
}  // namespace tw::startup
