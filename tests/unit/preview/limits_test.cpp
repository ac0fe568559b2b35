// Hostile jobs stay within the documented limits and say what they lost.
#include <gtest/gtest.h>

#include <chrono>

#include <string>

#include "preview/preview.h"

namespace tw::preview {
namespace {

bool HasWarning(const std::vector<std::string>& warnings, std::string_view start) {
  for (const auto& w : warnings) {
    if (w.starts_with(start)) return true;
  }
  return false;
}

TEST(PreviewLimits, OversizedLabelsAreClipped) {
  auto job = Render("^XA^PW100000^LL100000^FO0,0^GB10,10,10^FS^XZ");
  ASSERT_TRUE(job);
  const Label& l = job->labels.at(0);
  EXPECT_EQ(l.picture.Width(), kMaxSideDots);
  EXPECT_EQ(static_cast<long long>(l.picture.Height()), kMaxLabelDots / kMaxSideDots);
  EXPECT_TRUE(HasWarning(l.warnings, "label of 100000 x 100000 dots clipped"));
  EXPECT_TRUE(HasWarning(l.warnings, "label clipped to 4000 dots long"));
  // A resolution past any printer's gives no larger a default label.
  auto fine = Render("^XA^XZ", Options{0, 0, 2'000'000'000});
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->labels.at(0).picture.Width(), kMaxSideDots);
  EXPECT_EQ(fine->labels.at(0).dpi, 2400);
}

TEST(PreviewLimits, ManyLargeLabelsStopAtTheJobSize) {
  std::string zpl;
  for (int k = 0; k < 12; ++k) zpl += "^XA^PW8000^LL4000^FO0,0^GB10,10,10^FS^XZ";
  auto job = Render(zpl);
  ASSERT_TRUE(job);
  long long dots = 0;
  for (const Label& l : job->labels) dots += static_cast<long long>(l.picture.Width()) * l.picture.Height();
  EXPECT_EQ(job->labels.size(), 8u);
  EXPECT_LE(dots, kMaxJobDots);
  EXPECT_TRUE(HasWarning(job->warnings, "4 label formats not drawn: no size left"));
}

TEST(PreviewLimits, LongBlocksAndFieldsAreCut) {
  std::string words;
  for (int k = 0; k < 20000; ++k) words += "word ";
  auto job = Render("^XA^FO0,0^A0N,20^FB100,10000^FD" + words + "^FS^FO0,0^A0N,50^FD" + words + "^FS^XZ");
  ASSERT_TRUE(job);
  const Label& l = job->labels.at(0);
  EXPECT_TRUE(HasWarning(l.warnings, "^FB of 10000 lines cut to 1000"));
  EXPECT_TRUE(HasWarning(l.warnings, "a text field larger than the largest label was cut"));
}

TEST(PreviewLimits, RepeatedFormatsStopAtTheLabelLimit) {
  std::string zpl;
  for (int k = 0; k < kMaxLabels + 50; ++k) zpl += "^XA^PW100^LL100^FO1,1^GB5,5,5^FS^XZ";
  auto job = Render(zpl);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->labels.size(), static_cast<std::size_t>(kMaxLabels));
  EXPECT_TRUE(HasWarning(job->warnings, "50 more label formats not drawn"));
}

TEST(PreviewLimits, OtherLabelLanguagesAreNotPreviewed) {
  const std::string_view others[] = {
      "N\nq812\nA50,50,0,3,1,1,N,\"Tarnwell\"\nP1\n",  // EPL2
      "\x02L\nD11\n121100000500050Tarnwell\nE\n",      // DPL
      "",
  };
  for (std::string_view label : others) {
    auto job = Render(label);
    ASSERT_FALSE(job);
    EXPECT_TRUE(job.error().message.starts_with("preview is for ZPL labels")) << job.error().message;
  }
  EXPECT_TRUE(Render("^XA^XZ"));
}

TEST(PreviewLimits, AnUnfinishedFormatIsStillDrawn) {
  auto job = Render("^XA^FO0,0^GB4,4,4^FS");
  ASSERT_TRUE(job);
  ASSERT_EQ(job->labels.size(), 1u);
  EXPECT_TRUE(job->labels[0].picture.Ink(3, 3));
  EXPECT_TRUE(HasWarning(job->labels[0].warnings, "the last label format has no ^XZ"));
}

TEST(PreviewLimits, ASlowJobStopsAtTheTimeLimit) {
  std::string zpl = "^XA^PW8000^LL4000";
  for (int k = 0; k < 400; ++k) zpl += "^FO0,0^A0R,8000,8000^FDWWWWWWWWWWWWWWWWWWWW^FS";
  zpl += "^XZ";
  const auto start = std::chrono::steady_clock::now();
  auto job = Render(zpl);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(job);
  ASSERT_EQ(job->labels.size(), 1u);  // what was drawn so far
  // Either the limit stopped the job, or the machine drew all of it within the limit.
  if (!HasWarning(job->warnings, "stopped after 3000 ms")) {
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << "ran past the limit without stopping";
  }
  EXPECT_FALSE(HasWarning(job->labels[0].warnings, "the last label format has no ^XZ"));
}

}  // namespace
}  // namespace tw::preview
