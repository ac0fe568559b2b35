// Which found devices are label printers, what kind of connection each is, and the names new
// queues get.
#include "printer/discovery.h"

#include <gtest/gtest.h>

namespace tw::printer {
namespace {

TEST(Discovery, KindAndLabelPrinterFromUriMakeModelAndDeviceId) {
  struct Case {
    FoundDevice device;
    std::string_view kind;
    bool label;
  };
  const Case cases[] = {
      {{"usb://Zebra%20Technologies/ZTC%20ZD421-203dpi%20ZPL?serial=1", "Zebra Technologies ZTC ZD421-203dpi ZPL", "",
        "direct", ""},
       "usb",
       true},
      {{"socket://10.0.0.5:9100", "Zebra ZT411", "", "network", ""}, "network", true},
      {{"dnssd://ZT230._pdl-datastream._tcp.local/", "Unknown", "", "network", "MFG:Zebra;CMD:ZPL;MDL:ZT230;"},
       "network",
       true},
      // A make and model that says nothing, but a command set that lists ZPL among others.
      {{"lpd://10.0.0.9/queue", "", "", "network", "MFG:Acme;COMMAND SET:EPL,ZPL II;"}, "network", true},
      {{"ipp://10.0.0.7/ipp/print", "Honeywell PD45S (ZPL emulation)", "", "network", ""}, "network", true},
      {{"socket://10.0.0.8", "HP LaserJet Pro M404", "", "network", "MFG:HP;CMD:PCL,PJL,POSTSCRIPT;"},
       "network",
       false},
      {{"usb://Brother/QL-800?serial=2", "Brother QL-800", "", "direct", "MFG:Brother;CMD:PT-CBP;"}, "usb", false},
      // "ZPL" inside another word is not the language.
      {{"twtest://a", "Zplatinum Office 9", "", "", ""}, "other", false},
      {{"serial:/dev/ttyS0?baud=9600", "", "", "serial", ""}, "other", false},
      {{"mystery://x", "", "", "network", ""}, "network", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceKind(c.device), c.kind) << c.device.uri;
    EXPECT_EQ(IsLabelPrinter(c.device), c.label) << c.device.uri << " " << c.device.makeModel;
  }
}

TEST(Discovery, QueueSpeaksZplByItsUsbUriOrTheDescriptionItWasAddedWith) {
  EXPECT_TRUE(SpeaksZpl({"zebra", "usb://Zebra%20Technologies/ZTC%20GK420d?serial=1", "", "Local Raw Printer"}));
  EXPECT_TRUE(SpeaksZpl({"label", "socket://10.0.0.5:9100", "Zebra Technologies ZTC ZT411-203dpi ZPL", ""}));
  EXPECT_FALSE(SpeaksZpl({"label", "socket://10.0.0.5:9100", "label", "Local Raw Printer"}));
  EXPECT_FALSE(SpeaksZpl({"office", "ipp://10.0.0.8/ipp", "HP LaserJet", "HP LaserJet Pro M404"}));
}

TEST(Discovery, QueueNamesFromTheModelAreSafeAndFree) {
  struct Case {
    std::string_view model;
    std::vector<std::string> taken;
    std::string name;
  };
  const Case cases[] = {
      {"Zebra Technologies ZTC ZT411-203dpi ZPL", {}, "Zebra_Technologies_ZTC_ZT411_203dpi_ZPL"},
      {"  Zebra  ZD421 (USB) ", {"zebra_zd421_usb"}, "Zebra_ZD421_USB_2"},
      {"Zebra ZD421", {"Zebra_ZD421", "Zebra_ZD421_2"}, "Zebra_ZD421_3"},
      {"", {}, "label_printer"},
      {"Ünïcode / #slash", {}, "n_code_slash"},  // letters outside ASCII are left out
      {"A very long make and model name that goes on and on past forty",
       {},
       "A_very_long_make_and_model_name_that_goe"},
  };
  for (const Case& c : cases) {
    std::string name = QueueNameFor(c.model, c.taken);
    EXPECT_EQ(name, c.name) << c.model;
    EXPECT_TRUE(ValidQueueName(name)) << name;
  }
  for (std::string_view bad : {"", "with space", "a/b", "a#b", "back\\slash", "tab\there"}) {
    EXPECT_FALSE(ValidQueueName(bad)) << bad;
  }
  EXPECT_TRUE(ValidQueueName("Zebra-ZT411.dock_4"));
}

}  // namespace
}  // namespace tw::printer
