// The two status answers as printers send them, as tolerant readers must take them, and the
// malformed ones that must read as no answer.
#include <gtest/gtest.h>

#include <string>

#include "device/status.h"

namespace tw::device {
namespace {

// One line of a "~HS" answer, framed as printers send it.
std::string F(std::string_view line) { return "\x02" + std::string(line) + "\x03\r\n"; }

const std::string kHealthyHs =
    F("030,0,0,1218,000,0,0,0,000,0,0,0") + F("001,0,0,0,1,2,6,0,00000000,1,000") + F("1234,0");

const std::string kMediaOutHqes =
    "\x02\r\n  PRINTER STATUS                            \r\n"
    "   ERRORS:         1 00000000 00000001      \r\n"
    "   WARNINGS:       0 00000000 00000000      \r\n\x03\r\n";

struct HsCase {
  const char* name;
  std::string answer;
  bool parses;
  int lines = 0;
  bool paperOut = false, paused = false, headUp = false, ribbonOut = false;
  int formats = 0;
  std::int64_t remaining = 0;
};

TEST(ParseHostStatus, RealAndTolerantAnswersReadTheirCounters) {
  const std::string line1 = F("030,0,0,1218,000,0,0,0,000,0,0,0");
  const HsCase cases[] = {
      {"healthy", kHealthyHs, true, 3},
      {"paper out, paused, two formats, 7 labels left",
       F("030,1,1,1218,002,0,0,0,000,0,0,0") + F("001,0,0,0,1,2,6,0,00000007,1,000") + F("1234,0"), true, 3, true, true,
       false, false, 2, 7},
      {"head up and ribbon out", line1 + F("001,0,1,1,1,2,6,0,00000000,1,000"), true, 2, false, false, true, true},
      {"spaces around fields", F(" 030 , 0 ,1, 1218,001 ,0,0,0,000,0,0,0 ") + F(" 001,0,0,0,1,2,6,0, 00000012 ,1,000"),
       true, 2, false, true, false, false, 1, 12},
      {"only the first line", F("030,1,0,1218,000,0,0,0,000,0,0,0"), true, 1, true},
      {"second line cut off", line1 + "\x02" + "001,0,0,0,1,2,6,0,0000", true, 1},
      {"after the ~HQES answer", kMediaOutHqes + kHealthyHs, true, 3},
      {"line 2 of the wrong length is no line 2", line1 + F("001,0,1"), true, 1},
      {"empty", "", false},
      {"no frame", "030,0,0,1218,000,0,0,0,000,0,0,0\r\n", false},
      {"no ETX", "\x02" + std::string("030,0,0,1218,000,0,0,0,000,0,0,0\r\n"), false},
      {"letters in a field", F("030,0,x,1218,000,0,0,0,000,0,0,0"), false},
      {"an empty field", F("030,,0,1218,000,0,0,0,000,0,0,0"), false},
      {"too few fields", F("030,0,0,1218"), false},
      {"a field too long to be a counter", F("030,0,0,1218,0000000000000000001,0,0,0,000,0,0,0"), false},
      {"half a frame, then a new one", "\x02" + std::string("030,0,0,12") + F("001,0,0,0,1,2,6,0,00000000,1,000"),
       false},
      {"the ~HQES answer alone", kMediaOutHqes, false},
  };
  for (const auto& c : cases) {
    auto status = ParseHostStatus(c.answer);
    ASSERT_EQ(status.has_value(), c.parses) << c.name;
    if (!status) continue;
    EXPECT_EQ(status->lines, c.lines) << c.name;
    EXPECT_EQ(status->haveSecondLine, c.lines >= 2) << c.name;
    EXPECT_EQ(status->paperOut, c.paperOut) << c.name;
    EXPECT_EQ(status->paused, c.paused) << c.name;
    EXPECT_EQ(status->headUp, c.headUp) << c.name;
    EXPECT_EQ(status->ribbonOut, c.ribbonOut) << c.name;
    EXPECT_EQ(status->formatsInBuffer, c.formats) << c.name;
    EXPECT_EQ(status->labelsRemaining, c.remaining) << c.name;
  }
}

struct HqesCase {
  const char* name;
  std::string answer;
  bool parses;
  std::uint32_t errors = 0, errors2 = 0, warnings = 0;
  bool haveWarnings = true;
};

TEST(ParseExtendedStatus, RealAndTolerantAnswersReadTheirGroups) {
  const HqesCase cases[] = {
      {"media out", kMediaOutHqes, true, 0x1},
      {"head open and ribbon out, media low",
       "\x02\r\n PRINTER STATUS\r\n ERRORS: 1 00000000 00000006\r\n WARNINGS: 1 00000000 00000008\r\n\x03\r\n", true,
       0x6, 0, 0x8},
      {"lower-case hex and words, tabs",
       "printer status\n\terrors:\t1 0000000a 000000ff\n\twarnings: 0 00000000 00000000\n", true, 0xFF, 0xA},
      {"no WARNINGS line", "\x02\r\n PRINTER STATUS\r\n ERRORS: 0 00000000 00000000\r\n\x03\r\n", true, 0, 0, 0, false},
      {"no WARNINGS line nor ETX", "PRINTER STATUS\r\n ERRORS: 1 00000000 00000004", true, 0x4, 0, 0, false},
      {"after the ~HS answer", kHealthyHs + kMediaOutHqes, true, 0x1},
      {"empty", "", false},
      {"no heading", "ERRORS: 1 00000000 00000001\r\n", false},
      {"heading only", "\x02\r\n PRINTER STATUS\r\n", false},
      {"words between heading and errors", "PRINTER STATUS\r\nFIRMWARE V1\r\nERRORS: 1 00000000 00000001\r\n", false},
      {"group cut short", "PRINTER STATUS\r\n ERRORS: 1 00000000 0000000", false},
      {"group too long", "PRINTER STATUS\r\n ERRORS: 1 00000000 000000001\r\n", false},
      {"not hex", "PRINTER STATUS\r\n ERRORS: 1 00000000 0000000G\r\n", false},
      {"no flag", "PRINTER STATUS\r\n ERRORS: 00000000 00000001\r\n", false},
      {"flag glued to group", "PRINTER STATUS\r\n ERRORS: 100000000 00000001\r\n", false},
      {"one group", "PRINTER STATUS\r\n ERRORS: 1 00000001\r\n", false},
      {"trailing words on the line", "PRINTER STATUS\r\n ERRORS: 1 00000000 00000001 AND MORE\r\n", false},
      {"a broken WARNINGS line", "PRINTER STATUS\r\n ERRORS: 0 00000000 00000000\r\n WARNINGS: 0 0000\r\n", false},
  };
  for (const auto& c : cases) {
    auto status = ParseExtendedStatus(c.answer);
    ASSERT_EQ(status.has_value(), c.parses) << c.name;
    if (!status) continue;
    EXPECT_EQ(status->errors, c.errors) << c.name;
    EXPECT_EQ(status->errors2, c.errors2) << c.name;
    EXPECT_EQ(status->warnings, c.warnings) << c.name;
    EXPECT_EQ(status->haveWarnings, c.haveWarnings) << c.name;
  }
}

struct KeywordCase {
  const char* name;
  std::optional<HostStatus> host;
  std::optional<ExtendedStatus> extended;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::string message;
};

HostStatus Hs(auto&& edit) {
  HostStatus s;
  s.lines = 3;
  s.haveSecondLine = true;
  edit(s);
  return s;
}
ExtendedStatus Hqes(std::uint32_t errors, std::uint32_t warnings = 0, std::uint32_t errors2 = 0) {
  return {errors != 0 || errors2 != 0, errors, errors2, true, warnings != 0, warnings, 0};
}

TEST(StatusFromAnswers, KeywordsAndTheSentenceForThePacker) {
  const KeywordCase cases[] = {
      {"ready", Hs([](auto&) {}), Hqes(0), {}, {}, "Ready"},
      {"media out from either answer",
       std::nullopt,
       Hqes(bits::kMediaOut),
       {"media-out"},
       {},
       "Out of labels: load labels and the label prints"},
      {"media out said twice is one keyword",
       Hs([](auto& s) { s.paperOut = true; }),
       Hqes(bits::kMediaOut),
       {"media-out"},
       {},
       "Out of labels: load labels and the label prints"},
      {"head open and ribbon out, urgency order",
       std::nullopt,
       Hqes(bits::kHeadOpen | bits::kRibbonOut),
       {"ribbon-out", "head-open"},
       {},
       "Out of ribbon: put in a new ribbon and the label prints"},
      {"paused",
       Hs([](auto& s) { s.paused = true; }),
       Hqes(0),
       {"paused"},
       {},
       "Paused: press the printer's pause button and the label prints"},
      {"every group-1 error bit",
       std::nullopt,
       Hqes(0xFF),
       {"media-out", "ribbon-out", "head-open", "cutter-fault", "head-too-hot", "motor-too-hot", "head-element-bad",
        "head-not-detected"},
       {},
       "Out of labels: load labels and the label prints"},
      {"an error this service has no word for",
       std::nullopt,
       Hqes(0x10000),
       {"printer-fault"},
       {},
       "Printer fault: see the printer's display"},
      {"a group-2 error",
       std::nullopt,
       Hqes(0, 0, 0x2),
       {"printer-fault"},
       {},
       "Printer fault: see the printer's display"},
      {"temperatures from ~HS",
       Hs([](auto& s) { s.underTemperature = s.overTemperature = true; }),
       std::nullopt,
       {"head-too-hot", "head-too-cold"},
       {},
       "Print head too hot: the label prints once it has cooled down"},
      {"warnings only",
       Hs([](auto& s) { s.bufferFull = true; }),
       Hqes(0, bits::kMediaLow | bits::kCleanHead),
       {},
       {"media-low", "clean-head", "buffer-full"},
       "Labels running low: have a new roll ready"},
      {"printing outranks a warning",
       Hs([](auto& s) { s.labelsRemaining = 4; }),
       Hqes(0, bits::kMediaLow),
       {},
       {"media-low"},
       "Printing: 4 labels to go"},
      {"formats in the buffer", Hs([](auto& s) { s.formatsInBuffer = 2; }), Hqes(0), {}, {}, "Printing"},
  };
  const Address address{"10.0.0.5", 9100};
  for (const auto& c : cases) {
    auto status = StatusFromAnswers(address, c.host, c.extended, {});
    EXPECT_TRUE(status.answering) << c.name;
    EXPECT_EQ(status.errors, c.errors) << c.name;
    EXPECT_EQ(status.warnings, c.warnings) << c.name;
    EXPECT_EQ(status.message, c.message) << c.name;
    EXPECT_EQ(status.hostStatusAnswered, c.host.has_value()) << c.name;
  }
}

TEST(StatusFromAnswers, EveryKeywordHasASentence) {
  for (auto k : ErrorKeywords()) EXPECT_FALSE(KeywordMessage(k).empty()) << k;
  for (auto k : WarningKeywords()) EXPECT_FALSE(KeywordMessage(k).empty()) << k;
}

TEST(DeviceJson, TheStatusDeviceMember) {
  auto silent = SilentStatus({"fe80::1", 6101}, std::chrono::system_clock::from_time_t(1765770000));
  EXPECT_EQ(DeviceJson(silent),
            R"({"address":"[fe80::1]:6101","answering":false,"errors":["not-answering"],"warnings":[],)"
            R"("message":"Not answering: switched off, unplugged, out of labels or head open",)"
            R"("checked":"2025-12-15T03:40:00Z"})");
}

}  // namespace
}  // namespace tw::device
