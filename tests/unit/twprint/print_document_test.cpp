#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "ghostscript/ghostscript.h"
#include "printer/testing/recording_spooler.h"
#include "support/temp_dir.h"
#include "twprint/twprint.h"
#include "util/log.h"

namespace tw::twprint {
namespace {

namespace fs = std::filesystem;

// Stands in for Ghostscript: keeps its arguments, a copy of the document it was given and what its
// folder holds, renders
// one 8 x 1 page, and exits with the status written in the file "status".
constexpr std::string_view kStandIn = R"sh(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args"
for last; do :; done
cat "$last" > "$dir/document"
stat -c %a "$(dirname "$last")" > "$dir/folder-mode"
ls -A "$(dirname "$last")" > "$dir/folder-list"
printf 'P4\n8 1\n\377'
echo "rendering failed" >&2
exit $(cat "$dir/status")
)sh";

class PrintDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(dir / "gs", kStandIn);
    fs::permissions(dir / "gs", fs::perms::owner_all);
    test::WriteFile(dir / "status", "0");
    previous = ghostscript::SetProgramForTesting((dir / "gs").string());
  }
  void TearDown() override { ghostscript::SetProgramForTesting(previous); }

  std::vector<std::string> Args() const {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(dir / "args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test::TempDir dir{"tw-gs"};
  std::string previous;
  log::Capture capture;
  std::shared_ptr<printer::RecordingSpooler> spooler =
      std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"Office Laser", "Zebra"});
  printer::ScopedSpooler use{spooler};
};

TEST_F(PrintDocumentTest, HandsGhostscriptAPrivateCopyAndRemovesItAfterwards) {
  constexpr char kPdf[] = "%PDF-1.4\n\x00\xff binary body\n%%EOF\n";
  std::string pdf(kPdf, sizeof kPdf - 1);
  auto job = Printer("Office Laser").Print(pdf);
  ASSERT_TRUE(job) << job.error().what();
#ifdef _WIN32
  EXPECT_EQ(*job, std::nullopt) << "the driver's job is Ghostscript's own";
#else
  EXPECT_EQ(*job, 1) << "the rendered labels' job";
#endif

  auto args = Args();
#ifdef _WIN32
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[8], "-sOutputFile=%printer%Office Laser");
#else
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[7], "-r203");
#endif
  // The document sits alone in a folder of its own, for the service's user only, gone afterwards.
  fs::path file = args.back();
  EXPECT_EQ(file.parent_path().parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(std::regex_match(file.parent_path().filename().string(), std::regex("twprint-[0-9]+-[0-9]+-[0-9A-Za-z]+")))
      << file;
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("twprint-[0-9A-Za-z]+"))) << file;
  EXPECT_EQ(test::ReadFile(dir / "document"), pdf);
#ifndef _WIN32
  EXPECT_EQ(test::ReadFile(dir / "folder-mode"), "700\n");
  EXPECT_EQ(test::ReadFile(dir / "folder-list"), file.filename().string() + "\n");
#endif
  EXPECT_FALSE(fs::exists(file.parent_path())) << "document left behind in the temporary folder";

  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 1u);  // only the command line on success
  std::string shown = "[" + (dir / "gs").string();
  for (const auto& a : args) shown += " " + a;
  EXPECT_EQ(messages[0], shown + "]");
#ifndef _WIN32
  // The page went to the same printer as one raw label.
  ASSERT_EQ(spooler->Documents().size(), 1u);
  EXPECT_EQ(spooler->Documents()[0].printer, "Office Laser");
  EXPECT_EQ(spooler->Documents()[0].datatype, "RAW");
  EXPECT_THAT(spooler->Documents()[0].data, ::testing::StartsWith("^XA\n^FO402,609\n^GFA,1,1,1,"));
#endif
}

TEST_F(PrintDocumentTest, FailedRunIsLoggedAndTheFileStillRemoved) {
  test::WriteFile(dir / "status", "3");
  EXPECT_EQ(Printer("Zebra").Print("%PDF-1.4 broken"), Fail(R"("Zebra": exit status 3)"));
  fs::path file = Args().back();
  EXPECT_FALSE(fs::exists(file.parent_path()));
  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], "Error printing regular (non-raw) document: exit status 3");
  EXPECT_EQ(messages[2], "rendering failed");
#ifndef _WIN32
  // Its page had gone out already: the job is withdrawn, never ended.
  ASSERT_EQ(spooler->Documents().size(), 1u);
  EXPECT_TRUE(spooler->Documents()[0].cancelled);
  EXPECT_FALSE(spooler->Documents()[0].ended);
  EXPECT_EQ(spooler->OpenHandles(), 0);
#endif
}

#ifndef _WIN32
TEST_F(PrintDocumentTest, SpoolerRefusingTheRenderedLabelsFailsTheDocumentWithTheSpoolersReason) {
  spooler->FailOn("EndDocument", Error("client-error-not-possible"));
  EXPECT_EQ(Printer("Zebra").Print("%PDF-1.4"), Fail(R"("Zebra": EndDocument failed: client-error-not-possible)"));
  EXPECT_EQ(Printer("Nowhere").Print("%PDF-1.4"), Fail(R"("Nowhere": The printer name is invalid.)"));
}
#endif

TEST_F(PrintDocumentTest, EachDocumentGetsItsOwnFile) {
  Printer("Zebra").Print("%PDF-1 one");
  std::string first = Args().back();
  Printer("Zebra").Print("%PDF-1 two");
  EXPECT_NE(Args().back(), first);
  EXPECT_EQ(test::ReadFile(dir / "document"), "%PDF-1 two");
}

}  // namespace
}  // namespace tw::twprint
