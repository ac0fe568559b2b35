// Adding a label printer through the real Windows spooler (wine's, in this build). Wine has no
// Standard TCP/IP Port monitor and no Generic / Text Only driver: the driver is installed here as
// a copy of one wine made, and the queue is added on an existing port, as for a USB printer;
// adding by address meets the missing monitor and must refuse in words, adding nothing.
#ifdef _WIN32
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <string>
#include <vector>

#include "printer/add_printer.h"
#include "printer/discovery.h"
#include "support/wine_spooler.h"

namespace tw::printer {
namespace {

constexpr char kTextDriver[] = "Generic / Text Only";

// Level 2 record of a printer, as the spooler keeps it.
struct Kept {
  std::wstring port, driver, processor, datatype, comment;
  DWORD attributes = 0;
};
std::optional<Kept> ReadBack(const wchar_t* name) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name), &printer, nullptr)) return std::nullopt;
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  std::optional<Kept> kept;
  if (needed > 0 && GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    auto text = [](const wchar_t* t) { return std::wstring(t ? t : L""); };
    kept = Kept{text(info->pPortName), text(info->pDriverName), text(info->pPrintProcessor),
                text(info->pDatatype), text(info->pComment),    info->Attributes};
  }
  ClosePrinter(printer);
  return kept;
}

class WindowsAddPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string like = test::SpoolerScratch::SomeDriver();
    if (like.empty()) {
      GTEST_SKIP() << "the spooler has no printer driver (wine found no CUPS printer)";
    }
    // A real Windows has the driver in its store; wine gets a copy of its own.
    if (like != kTextDriver && !HasDriver()) {
      ASSERT_TRUE(spooler_.MakeDriverLike(kTextDriver, like));
    }
    ASSERT_TRUE(spooler_.MakePort(port_));
  }
  static bool HasDriver() {
    DWORD needed = 0, count = 0;
    EnumPrinterDriversW(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !EnumPrinterDriversW(nullptr, nullptr, 1, buffer.data(), needed, &needed, &count)) return false;
    const auto* info = reinterpret_cast<const DRIVER_INFO_1W*>(buffer.data());
    return std::any_of(info, info + count,
                       [](const DRIVER_INFO_1W& d) { return wcscmp(d.pName, L"Generic / Text Only") == 0; });
  }

  test::SpoolerScratch spooler_;
  std::string port_ = "USB_TW_TEST";
};

TEST_F(WindowsAddPrinter, AQueueOnAnExistingPortIsRawTextOnlyAndNotShared) {
  spooler_.RemoveLater("tw_added_label");
  AddResult added = AddRawQueue("tw_added_label", port_, "Zebra Technologies ZTC ZD421-203dpi ZPL");
  ASSERT_TRUE(added) << added.message;
  auto kept = ReadBack(L"tw_added_label");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->port, L"USB_TW_TEST");
  EXPECT_EQ(kept->driver, L"Generic / Text Only");
  EXPECT_EQ(kept->processor, L"winprint");
  EXPECT_EQ(kept->datatype, L"RAW");
  EXPECT_EQ(kept->comment, L"Zebra Technologies ZTC ZD421-203dpi ZPL");
  EXPECT_FALSE(kept->attributes & PRINTER_ATTRIBUTE_SHARED);

  // The lists read it back: its port as the device, the description as what it is.
  auto queues = ReadQueueDevices();
  ASSERT_TRUE(queues);
  auto q =
      std::find_if(queues->begin(), queues->end(), [](const QueueDevice& d) { return d.name == "tw_added_label"; });
  ASSERT_NE(q, queues->end());
  EXPECT_EQ(q->uri, port_);
  EXPECT_EQ(q->info, "Zebra Technologies ZTC ZD421-203dpi ZPL");
  EXPECT_EQ(q->makeModel, kTextDriver);

  // The same name in other letters is taken, and the printer stays as it was.
  AddResult again = AddRawQueue("TW_ADDED_LABEL", "LPT1:", "another");
  EXPECT_EQ(again.failure, AddFailure::kNameTaken) << again.message;
  EXPECT_EQ(again.message, "a printer named tw_added_label exists already");
  EXPECT_EQ(ReadBack(L"tw_added_label")->port, L"USB_TW_TEST");
}

TEST_F(WindowsAddPrinter, RefusalsSayWhyAndAddNothing) {
  struct Case {
    std::string name, uri;
    AddFailure failure;
    std::string messageStart;
  };
  const Case cases[] = {
      // Wine's spooler has no Standard TCP/IP Port monitor: the port step is refused.
      {"tw_by_address", "socket://127.0.0.1:9101", AddFailure::kSpoolerRefused,
       "the TCP/IP port monitor could not be opened: "},
      {"tw_by_ipp", "ipp://127.0.0.1/ipp/print", AddFailure::kSpoolerRefused,
       "on Windows a printer is added by its network address"},
      {"tw_by_bad_host", "socket://bad host:9100", AddFailure::kSpoolerRefused,
       "on Windows a printer is added by its network address"},
      {"tw bad name", "socket://127.0.0.1:9100", AddFailure::kSpoolerRefused, "\"tw bad name\" cannot name a printer"},
  };
  for (const auto& c : cases) {
    spooler_.RemoveLater(c.name);
    AddResult result = AddRawQueue(c.name, c.uri, "Zebra ZPL");
    EXPECT_EQ(result.failure, c.failure) << c.uri << ": " << result.message;
    EXPECT_TRUE(result.message.starts_with(c.messageStart)) << c.uri << ": " << result.message;
    EXPECT_FALSE(test::SpoolerScratch::PrinterExists(c.name)) << c.uri;
  }
}

}  // namespace
}  // namespace tw::printer
#endif  // _WIN32
