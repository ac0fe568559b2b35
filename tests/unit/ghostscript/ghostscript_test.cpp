#include "ghostscript/ghostscript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ghostscript/process.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tw::ghostscript {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(BuildPrintArgs, ElevenElementsWithNameAndFileEachKeptWhole) {
  auto args = buildPrintArgs("Zebra \"ZP 450\" Label", "/tmp/twprint-123");
  EXPECT_EQ(args, (Lines{ProgramPath(), "-dPrinted", "-dNoCancel=true", "-sDEVICE=mswinpr2", "-dBATCH", "-dNOPAUSE",
                         "-dSAFER", "-q", "-dNumCopies=1", "-sOutputFile=%printer%Zebra \"ZP 450\" Label",
                         "/tmp/twprint-123"}));
}

TEST(BuildPrintArgs, ProgramIsGhostscriptUnlessReplaced) {
#ifdef _WIN32
  EXPECT_EQ(ProgramPath(), "C:\\Program Files\\gs\\gs9.20\\bin\\gswin32c.exe");
#else
  EXPECT_EQ(ProgramPath(), "gs");
#endif
  std::string before = SetProgramForTesting("/opt/stand-in");
  EXPECT_EQ(buildPrintArgs("P", "f")[0], "/opt/stand-in");
  SetProgramForTesting(before);
}

// The Windows C runtime's splitting rules, which CreateProcess callers must quote for.
TEST(QuoteCommandLine, EveryElementSurvivesAsOneArgument) {
  struct Case {
    Lines argv;
    std::string line;
  };
  const Case cases[] = {
      {{"gs.exe", "-q"}, "gs.exe -q"},
      {{"C:\\Program Files\\gs\\gswin32c.exe", "-q"}, "\"C:\\Program Files\\gs\\gswin32c.exe\" -q"},
      {{"a", "-sOutputFile=%printer%Zebra ZP 450"}, "a \"-sOutputFile=%printer%Zebra ZP 450\""},
      {{"a", "say \"hi\""}, "a \"say \\\"hi\\\"\""},
      {{"a", ""}, "a \"\""},
      {{"a", "C:\\dir\\"}, "a C:\\dir\\"},              // no blank: taken literally
      {{"a", "C:\\my dir\\"}, "a \"C:\\my dir\\\\\""},  // backslash before the closing quote doubled
      {{"a", "x\\\"y"}, "a \"x\\\\\\\"y\""},            // backslash before a quote doubled, plus one
      {{"a", "tab\there"}, "a \"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteCommandLine(c.argv), c.line) << c.line;
}

#ifndef _WIN32
class RunTest : public ::testing::Test {
 protected:
  fs::path Script(std::string_view body) {
    fs::path path = dir / "prog";
    test::WriteFile(path, "#!/bin/sh\n" + std::string(body));
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  test::TempDir dir{"tw-run"};
};

TEST_F(RunTest, CapturesBothStreamsInOrderWithNoInput) {
  auto prog = Script(R"(echo one; echo two >&2; echo three
if read -r line; then echo "input: $line"; else echo "no input"; fi
printf '%s|' "$@"
)");
  auto run = ghostscript::Run({prog.string(), "a b", "\"q\"", ""});
  ASSERT_TRUE(run) << run.error().what();
  EXPECT_EQ(run->status, 0);
  EXPECT_EQ(run->failure, "");
  EXPECT_EQ(run->output, "one\ntwo\nthree\nno input\na b|\"q\"||");
}

// Kept apart, a child that floods standard error while writing data still finishes (both pipes
// are drained together) and the data is untouched by its messages.
TEST_F(RunTest, StreamsKeptApartDoNotBlockEachOther) {
  auto prog = Script(R"(i=0
while [ $i -lt 3000 ]; do echo "message $i of a long complaint on standard error" >&2; i=$((i+1)); done
printf 'P4\n'; echo "late message" >&2; printf 'data'
)");
  auto run = ghostscript::Run({prog.string()}, Streams::Apart);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->output, "P4\ndata");
  EXPECT_THAT(run->errors, ::testing::StartsWith("message 0 of"));
  EXPECT_THAT(run->errors, ::testing::EndsWith("message 2999 of a long complaint on standard error\nlate message\n"));

  run = ghostscript::Run({prog.string()});  // together: nothing kept apart
  ASSERT_TRUE(run);
  EXPECT_EQ(run->errors, "");
  EXPECT_THAT(run->output, ::testing::EndsWith("late message\ndata"));
}

TEST_F(RunTest, ExitStatusAndSignalAreReported) {
  auto run = ghostscript::Run({Script("exit 7").string()});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 7);
  EXPECT_EQ(run->failure, "exit status 7");

  run = ghostscript::Run({Script("kill -KILL $$").string()});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, -1);
  EXPECT_EQ(run->failure, "signal: Killed");
}

TEST_F(RunTest, MissingProgramIsAStartError) {
  auto run = ghostscript::Run({(dir / "absent").string()});
  ASSERT_FALSE(run);
  EXPECT_THAT(run.error().what(), ::testing::HasSubstr("No such file or directory"));
  EXPECT_FALSE(ghostscript::Run({"tw-no-such-program-anywhere"}));
}

// A name without a folder is looked for along the PATH, passing over folders where it is missing
// or may not be run; one that can be found only where it may not be run is refused as such.
TEST_F(RunTest, ProgramsWithoutAFolderAreFoundOnThePath) {
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  test::WriteFile(dir / "a" / "tw-probe", "#!/bin/sh\necho from a\n");  // not executable
  test::WriteFile(dir / "b" / "tw-probe", "#!/bin/sh\necho from b \"$1\"\n");
  fs::permissions(dir / "b" / "tw-probe", fs::perms::owner_all);
  test::WriteFile(dir / "a" / "tw-refused", "#!/bin/sh\necho never\n");
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string path = (dir / "absent").string() + ":" + (dir / "a").string() + ":" + (dir / "b").string();
  ::setenv("PATH", path.c_str(), 1);
  auto found = ghostscript::Run({"tw-probe", "x y"});
  auto refused = ghostscript::Run({"tw-refused"});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(found) << found.error().what();
  EXPECT_EQ(found->output, "from b x y\n");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().what(), ::testing::HasSubstr("Permission denied"));
}

// A job for documents that must not print.
struct NothingPrints : LabelJob {
  Result<void> Add(std::string_view) override {
    ADD_FAILURE() << "printed";
    return {};
  }
  Result<std::int64_t> Finish() override { return Fail("finished"); }
  void Cancel() override {}
};

TEST_F(RunTest, PrintLogsTheStartErrorAndTheEmptyOutput) {
  std::string before = SetProgramForTesting((dir / "absent").string());
  log::Capture capture;
  NothingPrints job;
  (void)Print("Zebra", "/tmp/twprint-1", job);
  SetProgramForTesting(before);
  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].front(), '[');
  EXPECT_THAT(messages[1], ::testing::StartsWith("Error printing regular (non-raw) document: "));
  EXPECT_THAT(messages[1], ::testing::HasSubstr("absent"));
  EXPECT_EQ(messages[2], "");
}

// The real Ghostscript: a file that starts like a PDF but is broken fails, and what Ghostscript
// said reaches the log.
TEST_F(RunTest, RealGhostscriptFailureReachesTheLog) {
  if (!ghostscript::Run({"gs", "--version"})) GTEST_SKIP() << "gs is not installed";
  test::WriteFile(dir / "broken.pdf", "%PDF-1.4\nthis is not a pdf at all\n");
  log::Capture capture;
  NothingPrints job;
  (void)Print("Zebra", (dir / "broken.pdf").string(), job);
  std::string text = capture.Text();
  EXPECT_THAT(text, ::testing::HasSubstr("Error printing regular (non-raw) document: exit status 1"));
  EXPECT_GT(capture.Messages().size(), 2u);  // Ghostscript's own words follow
}

// What later rendering builds on: real Ghostscript pages arrive whole on the captured output.
TEST_F(RunTest, RealGhostscriptRastersAPageToTheOutput) {
  if (!ghostscript::Run({"gs", "--version"})) GTEST_SKIP() << "gs is not installed";
  test::WriteFile(dir / "page.ps",
                  "%!PS-Adobe-3.0\n<< /PageSize [72 36] >> setpagedevice\n0 0 moveto 72 36 lineto stroke\nshowpage\n");
  auto run = ghostscript::Run({"gs", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-q", "-sstdout=%stderr", "-sDEVICE=pbmraw",
                               "-r72", "-sOutputFile=-", (dir / "page.ps").string()},
                              Streams::Apart);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->errors;
  // 72 x 36 pixels: a PBM header ending in "72 36\n", then 9 bytes a row and nothing else.
  constexpr size_t kRaster = 9 * 36;
  ASSERT_GT(run->output.size(), kRaster);
  EXPECT_THAT(run->output, ::testing::StartsWith("P4\n"));
  EXPECT_THAT(run->output.substr(0, run->output.size() - kRaster), ::testing::EndsWith("\n72 36\n"));
}
#endif

}  // namespace
}  // namespace tw::ghostscript
