// Where a Windows printer's jobs go, read through the real spooler (wine's, in this build): the
// printer's port, then the port monitor's configuration of it, else the port's name. Wine's Local
// Port monitor answers no TCP/IP port configuration, so the names are what is read here.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "device/spooler_device.h"
#include "support/wine_spooler.h"

namespace tw::device {
namespace {

TEST(WindowsSpoolerDevice, APrintersPortNameGivesTheAddressToAsk) {
  const std::string driver = test::SpoolerScratch::SomeDriver();
  if (driver.empty()) {
    GTEST_SKIP() << "the spooler has no printer driver (wine found no CUPS printer)";
  }
  struct Case {
    std::string port;
    std::optional<Address> address;
  };
  const Case cases[] = {
      {"IP_127.0.0.7", Address{"127.0.0.7", 9100}},         // Windows's name for a new TCP/IP port
      {"127.0.0.8", Address{"127.0.0.8", 9100}},            // the same, as older versions name it
      {"127.0.0.9_1", Address{"127.0.0.9", 9100}},          // a second port to one address
      {"IP_127.0.0.10_9101", Address{"127.0.0.10", 9101}},  // this service's name for another raw port
      {"TW_LABELS_FILE", std::nullopt},                     // a port that is no address
  };
  test::SpoolerScratch spooler;
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "tw_port_test_" + std::to_string(++n);
    ASSERT_TRUE(spooler.MakePort(c.port)) << c.port;
    ASSERT_TRUE(spooler.MakePrinter(name, c.port, driver)) << c.port;
    SpoolerDevice device = LookupSpoolerDevice(name);
    auto text = [](const std::optional<Address>& a) { return a ? a->Text() : std::string("none"); };
    EXPECT_EQ(text(device.address), text(c.address)) << c.port;
    EXPECT_EQ(device.makeAndModel, driver) << "the driver stands for the model";
  }
  // LPT1: exists in every spooler; a printer on it is not asked.
  ASSERT_TRUE(spooler.MakePrinter("tw_port_test_lpt", "LPT1:", driver));
  EXPECT_FALSE(LookupSpoolerDevice("tw_port_test_lpt").address);
  EXPECT_FALSE(LookupSpoolerDevice("tw_no_such_printer").address);
  EXPECT_TRUE(LookupSpoolerDevice("tw_no_such_printer").makeAndModel.empty());
}

TEST(WindowsSpoolerDevice, APrinterOfTheSpoolersOwnBackEndIsNotAsked) {
  // Wine's printers print through CUPS ("CUPS:queue" ports): no address of ours.
  for (const auto& [name, port] : test::SpoolerScratch::Printers()) {
    if (!port.starts_with("CUPS:")) continue;
    SpoolerDevice device = LookupSpoolerDevice(name);
    EXPECT_FALSE(device.address) << name << " on " << port;
    EXPECT_FALSE(device.makeAndModel.empty()) << name;
    return;
  }
  GTEST_SKIP() << "no CUPS printer in this wine prefix";
}

}  // namespace
}  // namespace tw::device
#endif  // _WIN32
