#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "ghostscript/ghostscript.h"
#include "support/temp_dir.h"
#include "twprint/twprint.h"
#include "util/log.h"

namespace tw::twprint {
namespace {

namespace fs = std::filesystem;

// Stands in for Ghostscript: keeps its arguments and a copy of the document it was given, and
// exits with the status written in the file "status".
constexpr std::string_view kStandIn = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args"
for last; do :; done
cat "$last" > "$dir/document"
echo "rendering failed"
exit $(cat "$dir/status")
)";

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
};

TEST_F(PrintDocumentTest, HandsGhostscriptAPrivateCopyAndRemovesItAfterwards) {
  std::string pdf("%PDF-1.4\n\x00\xff binary body\n%%EOF\n", 32);
  Printer("Office Laser").Print(pdf);

  auto args = Args();
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[8], "-sOutputFile=%printer%Office Laser");
  fs::path file = args[9];
  EXPECT_EQ(file.parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("twprint-[0-9A-Za-z]+"))) << file;
  EXPECT_EQ(test::ReadFile(dir / "document"), pdf);
  EXPECT_FALSE(fs::exists(file)) << "document left behind in the temporary folder";

  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 1u);  // only the command line on success
  EXPECT_EQ(messages[0], "[" + (dir / "gs").string() +
                             " -dPrinted -dNoCancel=true -sDEVICE=mswinpr2 -dBATCH -dNOPAUSE -dSAFER -q -dNumCopies=1 "
                             "-sOutputFile=%printer%Office Laser " + file.string() + "]");
}

TEST_F(PrintDocumentTest, FailedRunIsLoggedAndTheFileStillRemoved) {
  test::WriteFile(dir / "status", "3");
  Printer("Zebra").Print("%PDF-1.4 broken");
  fs::path file = Args().back();
  EXPECT_FALSE(fs::exists(file));
  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], "Error printing regular (non-raw) document: exit status 3");
  EXPECT_EQ(messages[2], "rendering failed");
}

TEST_F(PrintDocumentTest, EachDocumentGetsItsOwnFile) {
  Printer("Zebra").Print("%PDF-1 one");
  std::string first = Args().back();
  Printer("Zebra").Print("%PDF-1 two");
  EXPECT_NE(Args().back(), first);
  EXPECT_EQ(test::ReadFile(dir / "document"), "%PDF-1 two");
}

}  // namespace
}  // namespace tw::twprint
