#include "printer/printer.h"

#include <gtest/gtest.h>

#include "printer/testing/recording_spooler.h"

namespace tw::printer {
namespace {

using Calls = std::vector<std::string>;

TEST(Printer, WalksOneDocumentThroughTheInstalledSpooler) {
  auto spooler = std::make_shared<RecordingSpooler>(Calls{"Zebra"});
  ScopedSpooler use(spooler);
  auto p = Open("Zebra");
  ASSERT_TRUE(p) << p.error().what();
  EXPECT_TRUE(p->StartDocument("Tarnwell", "RAW"));
  EXPECT_TRUE(p->StartPage());
  EXPECT_EQ(p->Write("^XA^XZ"), 6u);
  EXPECT_TRUE(p->EndPage());
  EXPECT_TRUE(p->EndDocument());
  EXPECT_TRUE(p->Close());
  EXPECT_EQ(spooler->Calls(), (Calls{"Open Zebra", "StartDocument Tarnwell RAW", "StartPage", "Write 6", "EndPage",
                                     "EndDocument", "Close"}));
  ASSERT_EQ(spooler->Documents().size(), 1u);
  EXPECT_EQ(spooler->Documents()[0].data, "^XA^XZ");
  EXPECT_EQ(spooler->OpenHandles(), 0);
}

TEST(Printer, UnknownNameGivesTheSpoolerErrorAndNoHandle) {
  auto spooler = std::make_shared<RecordingSpooler>(Calls{"Zebra"});
  ScopedSpooler use(spooler);
  auto p = Open("Nope");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().what(), RecordingSpooler::kUnknownPrinter);
  EXPECT_EQ(spooler->OpenHandles(), 0);
}

TEST(Printer, ShortWriteReturnsTheSmallerCountWithoutError) {
  auto spooler = std::make_shared<RecordingSpooler>(Calls{"Zebra"});
  spooler->LimitWrite(4);
  ScopedSpooler use(spooler);
  auto p = Open("Zebra");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->StartDocument("Tarnwell", "RAW"));
  auto n = p->Write("0123456789");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(spooler->Calls().back(), "Write 10");  // one call, no loop
}

TEST(Printer, HandleIsClosedOnEveryPath) {
  auto spooler = std::make_shared<RecordingSpooler>(Calls{"Zebra"});
  ScopedSpooler use(spooler);
  {
    auto p = Open("Zebra");
    ASSERT_TRUE(p);
    SpoolerPrinter moved = std::move(*p);
    EXPECT_EQ(spooler->OpenHandles(), 1);
  }  // never closed by hand
  EXPECT_EQ(spooler->OpenHandles(), 0);

  auto p = Open("Zebra");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Close());
  EXPECT_EQ(p->Close().error().what(), "printer is closed");
  EXPECT_FALSE(p->Write("x"));
  EXPECT_EQ(spooler->Calls().back(), "Close");  // the second Close never reached the spooler
}

TEST(Printer, InstalledSpoolerIsRestoredAtScopeEnd) {
  auto outer = std::make_shared<RecordingSpooler>(Calls{"Outer"});
  ScopedSpooler useOuter(outer);
  {
    auto inner = std::make_shared<RecordingSpooler>(Calls{"Inner"});
    ScopedSpooler useInner(inner);
    EXPECT_EQ(ReadNames(), Calls{"Inner"});
  }
  EXPECT_EQ(ReadNames(), Calls{"Outer"});
}

}  // namespace
}  // namespace tw::printer
