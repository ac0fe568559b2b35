#include "ghostscript/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ghostscript/ghostscript.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "zpl/image.h"

namespace tw::ghostscript {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

TEST(BuildRenderArgs, RawPbmPagesOnStandardOutputMessagesOnStandardError) {
  EXPECT_EQ(buildRenderArgs("/tmp/twprint-1 a", 203),
            (Lines{ProgramPath(), "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sstdout=%stderr", "-dPDFSTOPONERROR",
                   "-sDEVICE=pbmraw", "-r203", "-sOutputFile=-", "/tmp/twprint-1 a"}));
}

zpl::Bitmap Striped(int width, int height) {
  zpl::Bitmap b(width, height);
  for (int y = 0; y < height; y += 3) {
    for (int x = y % 7; x < width; x += 5) b.SetInk(x, y);
  }
  return b;
}

// A page of the label's own size prints dot for dot at the origin; anything else goes through the
// image label's fit and is centred on the 4 x 6 inch label.
TEST(PageLabel, ExactPagesPrintAsTheyAreOthersAreFittedAndCentred) {
  struct Case {
    int width, height, dpi;
    std::string head;  // the label up to the graphic-field data
    bool exact;        // the data is the page's own
  };
  const Case cases[] = {
      {812, 1218, 203, "^XA\n^FO0,0\n^GFA,124236,124236,102,", true},
      {1200, 1800, 300, "^XA\n^FO0,0\n^GFA,270000,270000,150,", true},
      {100, 50, 203, "^XA\n^FO356,584\n^GFA,650,650,13,", true},
      {1218, 812, 203, "^XA\n^FO6,9\n^GFA,120000,120000,100,", false},   // 6 x 4: turned, then stretched
      {1726, 2233, 203, "^XA\n^FO6,9\n^GFA,120000,120000,100,", false},  // letter: stretched
      {812, 1217, 203, "^XA\n^FO6,9\n^GFA,120000,120000,100,", false},   // a row short: not the label
  };
  for (const auto& c : cases) {
    zpl::Bitmap page = Striped(c.width, c.height);
    std::string label = PageLabel(page, c.dpi);
    EXPECT_THAT(label, StartsWith(c.head)) << c.width << "x" << c.height;
    if (c.exact) {
      EXPECT_EQ(label, c.head + zpl::EncodeImage(page) + "\n^FS\n^XZ\n") << c.width << "x" << c.height;
    }
  }
}

// Stand-ins for Ghostscript show how each way its run can end is logged and what is printed.
class RenderLabelsTest : public ::testing::Test {
 protected:
  void SetUp() override { previous = SetProgramForTesting((dir / "gs").string()); }
  void TearDown() override { SetProgramForTesting(previous); }

  // The labels of the document as one text, or why it failed.
  Result<std::string> Render(std::string_view file, const DocumentRun& run = {}) {
    std::string job;
    auto pages = RenderLabels(
        file,
        [&](std::string_view label) -> Result<void> {
          job += label;
          return {};
        },
        run);
    if (!pages) return std::unexpected(pages.error());
    return job;
  }

  void StandIn(std::string_view body) {
    test::WriteFile(dir / "gs", "#!/bin/sh\n" + std::string(body));
    fs::permissions(dir / "gs", fs::perms::owner_all);
  }

  test::TempDir dir{"tw-render"};
  std::string previous;
  log::Capture capture;
};

// The label of an 8 x 1 page, centred on the 812 x 1218 label.
std::string OneByteLabel(std::uint8_t bits) {
  zpl::Bitmap page = zpl::Bitmap::FromPackedRows(8, 1, &bits, 1);
  return "^XA\n^FO402,609\n^GFA,1,1,1," + zpl::EncodeImage(page) + "\n^FS\n^XZ\n";
}

constexpr std::string_view kFailure = "Error printing regular (non-raw) document: ";

TEST_F(RenderLabelsTest, EveryPageBecomesOneLabelOfTheJobInPageOrder) {
  // Two 8 x 1 pages, the second following at once, and chatter on standard error.
  StandIn(R"(echo "warming up" >&2
printf 'P4\n8 1\n\377'
echo "page 1 done" >&2
printf 'P4\n# second\n8 1\n\360'
)");
  auto job = Render("/tmp/doc.pdf");
  ASSERT_TRUE(job) << capture.Text();
  EXPECT_EQ(*job, OneByteLabel(0xFF) + OneByteLabel(0xF0));
  // Success logs the command line only; Ghostscript's chatter is dropped.
  ASSERT_EQ(capture.Messages().size(), 1u);
  EXPECT_THAT(capture.Messages()[0], StartsWith("[" + (dir / "gs").string() + " -dSAFER "));
  EXPECT_THAT(capture.Messages()[0], ::testing::EndsWith(" -sOutputFile=- /tmp/doc.pdf]"));
}

TEST_F(RenderLabelsTest, FailuresLogTheReasonAndWhatGhostscriptSaidAndGiveNoJob) {
  struct Case {
    std::string name, body, reason, said;
  };
  const Case cases[] = {
      {"non-zero exit after a page", "printf 'P4\\n8 1\\n\\377'; echo 'Error: /syntaxerror' >&2; exit 1",
       "exit status 1", "Error: /syntaxerror"},
      {"content but no page", "echo '   **** Error: no pages' >&2; exit 0", "no page rendered",
       "   **** Error: no pages"},
      {"messages on the page stream", "echo 'GPL Ghostscript: unrecoverable'; echo oops >&2",
       "page 1: not a raw PBM page", "oops"},
      {"page cut short", "printf 'P4\\n8 2\\n\\377'", "page 1: truncated after 1 of 2 bytes", ""},
      {"killed", "printf 'P4\\n8 1\\n\\377'; kill -KILL $$", "signal: Killed", ""},
  };
  for (const auto& c : cases) {
    StandIn(c.body);
    log::Capture one;
    EXPECT_EQ(Render("/tmp/doc.pdf"), Fail(c.reason)) << c.name;
    auto messages = one.Messages();
    ASSERT_EQ(messages.size(), 3u) << c.name << "\n" << one.Text();
    EXPECT_EQ(messages[1], std::string(kFailure) + c.reason) << c.name;
    EXPECT_EQ(messages[2], c.said) << c.name;
  }
}

// A stream that breaks off early must not leave us waiting on a renderer that is still writing.
TEST_F(RenderLabelsTest, BadStreamFromAProgramThatKeepsWritingEndsTheRun) {
  StandIn("while :; do echo 'not a page'; done");
  EXPECT_FALSE(Render("/tmp/doc.pdf"));
  EXPECT_THAT(capture.Text(), HasSubstr(std::string(kFailure) + "page 1: not a raw PBM page"));
}

// The service loads Poco, which blocks SIGPIPE for the whole process; the program must still
// end on the pipe we close rather than inherit the mask and keep writing.
TEST_F(RenderLabelsTest, BadStreamEndsTheRunAlsoWhenTheCallerBlocksSigpipe) {
  sigset_t pipe, previous;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &previous), 0);
  StandIn("while :; do echo 'not a page'; done");
  EXPECT_FALSE(Render("/tmp/doc.pdf"));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_THAT(capture.Text(), HasSubstr(std::string(kFailure) + "page 1: not a raw PBM page"));
}

TEST_F(RenderLabelsTest, MissingProgramIsLoggedWithEmptyOutput) {
  SetProgramForTesting((dir / "absent").string());
  EXPECT_FALSE(Render("/tmp/doc.pdf"));
  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_THAT(messages[1], StartsWith(std::string(kFailure) + "fork/exec "));
  EXPECT_EQ(messages[2], "");
}

// A spooler job that keeps what it is told.
struct RecordingJob : LabelJob {
  Result<void> Add(std::string_view label) override {
    pages.emplace_back(label);
    return {};
  }
  Result<std::int64_t> Finish() override {
    finished = true;
    return 41;
  }
  void Cancel() override { cancelled = true; }

  std::vector<std::string> pages;
  bool finished = false, cancelled = false;
};

TEST_F(RenderLabelsTest, PrintStreamsThePagesIntoOneJobAndEndsItOnlyWhenTheDocumentIsWhole) {
  StandIn("printf 'P4\\n8 1\\n\\377'; printf 'P4\\n8 1\\n\\360'");
  RecordingJob whole;
  auto printed = Print("Zebra", "/tmp/doc.pdf", whole);
  ASSERT_TRUE(printed) << capture.Text();
  EXPECT_EQ(*printed, 41) << "the job's id";
  EXPECT_EQ(whole.pages, (std::vector<std::string>{OneByteLabel(0xFF), OneByteLabel(0xF0)}));
  EXPECT_TRUE(whole.finished);
  EXPECT_FALSE(whole.cancelled);

  // Pages went out, then the document broke: the job is withdrawn, never ended.
  StandIn("printf 'P4\\n8 1\\n\\377'; exit 1");
  RecordingJob broken;
  EXPECT_EQ(Print("Zebra", "/tmp/doc.pdf", broken), Fail("exit status 1"));
  EXPECT_EQ(broken.pages.size(), 1u);
  EXPECT_FALSE(broken.finished);
  EXPECT_TRUE(broken.cancelled);
}

TEST(ParseLimits, NamedValuesOverTheDefaults) {
  Limits defaults;
  EXPECT_EQ(defaults.time, std::chrono::seconds(120));
  EXPECT_EQ(defaults.pages, 2000);
  EXPECT_EQ(defaults.bytes, 256 << 20);
  auto some = ParseLimits("pages=5,seconds=2");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->time, std::chrono::seconds(2));
  EXPECT_EQ(some->pages, 5);
  EXPECT_EQ(some->bytes, defaults.bytes);
  for (std::string_view bad : {"pages", "pages=", "pages=0", "pages=-1", "pages=5x", "minutes=1", "pages=5;bytes=1"}) {
    EXPECT_FALSE(ParseLimits(bad)) << bad;
  }
}

// Whether the process is still there (a zombie counts as gone: it runs no more).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// Every way a run is cut short: the program and what it started are gone, the document fails
// naming the reason, and the pages that went out are withdrawn.
TEST_F(RenderLabelsTest, RunsPastALimitOrWithoutTheirClientAreKilledAndWithdrawn) {
  const std::string page = "printf 'P4\\n8 1\\n\\377'; ";
  // The stand-in and a child of its own both keep running until killed.
  const std::string hang = "sleep 600 & echo $! > '" + (dir / "child").string() + "'; echo $$ > '" +
                           (dir / "pid").string() + "'; while :; do sleep 1; done";
  struct Case {
    std::string name, body, limits, reason;
    size_t pages;
    bool abandon = false;
  };
  const std::string oneLabel = std::to_string(OneByteLabel(0xFF).size());
  const Case cases[] = {
      {"time", page + hang, "seconds=1", "time limit of 1 s reached", 1},
      {"pages", page + page + page + hang, "pages=2", "page limit of 2 pages reached", 2},
      {"bytes", page + page + hang, "bytes=" + oneLabel, "job size limit of " + oneLabel + " bytes reached", 1},
      {"client", page + hang, "", "the client went away", 1, true},
  };
  for (const auto& c : cases) {
    StandIn(c.body);
    std::filesystem::remove(dir / "pid");
    std::filesystem::remove(dir / "child");
    DocumentRun run;
    run.limits = *ParseLimits(c.limits);
    RecordingJob job;
    // The client leaves once its first page is out.
    if (c.abandon) run.abandoned = [&] { return !job.pages.empty() && fs::exists(dir / "pid"); };
    log::Capture one;
    EXPECT_EQ(Print("Zebra", "/tmp/doc.pdf", job, run), Fail(c.reason)) << c.name;
    EXPECT_EQ(job.pages.size(), c.pages) << c.name;
    EXPECT_TRUE(job.cancelled) << c.name;
    EXPECT_FALSE(job.finished) << c.name;
    EXPECT_THAT(one.Text(), HasSubstr(std::string(kFailure) + c.reason)) << c.name;
    for (const char* file : {"pid", "child"}) {
      std::string pid = test::ReadFile(dir / file);
      if (pid.empty()) continue;  // killed before it got that far
      // The kill reaches a program's own children a moment after the wait for the program ends.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (Running(std::stoi(pid)) && std::chrono::steady_clock::now() < until) usleep(20000);
      EXPECT_FALSE(Running(std::stoi(pid))) << c.name << ": " << file << " " << pid;
    }
  }
}

TEST_F(RenderLabelsTest, TheRunGetsItsOwnTemporaryFolder) {
  StandIn("printf '%s\\n' \"$TMPDIR\" \"$TEMP\" \"$TMP\" > '" + (dir / "env").string() +
          "'; printf 'P4\\n8 1\\n\\377'");
  DocumentRun run;
  run.tempDir = dir / "private";
  ASSERT_TRUE(Render("/tmp/doc.pdf", run));
  const std::string folder = run.tempDir.string();
  EXPECT_EQ(test::ReadFile(dir / "env"), folder + "\n" + folder + "\n" + folder + "\n");
}

}  // namespace
}  // namespace tw::ghostscript
