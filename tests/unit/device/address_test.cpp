// Printer addresses from spooler device URIs and from the configuration's "host:port".
#include "device/address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw::device {
namespace {

struct AddressCase {
  std::string_view text;
  std::optional<std::string> address;  // Text() of the result
};

TEST(AddressFromDeviceUri, SocketUrisOnly) {
  const AddressCase cases[] = {
      {"socket://10.0.0.5", "10.0.0.5:9100"},
      {"socket://10.0.0.5:6101", "10.0.0.5:6101"},
      {"SOCKET://zebra-1.example:9100", "zebra-1.example:9100"},
      {"socket://10.0.0.5:9100/?waiteof=false", "10.0.0.5:9100"},
      {"socket://10.0.0.5?contimeout=30", "10.0.0.5:9100"},
      {"socket://[fe80::1]:9101", "[fe80::1]:9101"},
      {"socket://[::1]", "[::1]:9100"},
      {"socket://", std::nullopt},
      {"socket://:9100", std::nullopt},
      {"socket://10.0.0.5:0", std::nullopt},
      {"socket://10.0.0.5:65536", std::nullopt},
      {"socket://10.0.0.5:91a0", std::nullopt},
      {"socket://user@10.0.0.5", std::nullopt},
      {"socket://[fe80::1", std::nullopt},
      {"socket://[zz::1]", std::nullopt},
      {"socket://fe80::1", std::nullopt},
      {"ipp://10.0.0.5/ipp/print", std::nullopt},
      {"usb://Zebra/ZT410?serial=1", std::nullopt},
      {"lpd://10.0.0.5/queue", std::nullopt},
      {"file:///dev/null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto address = AddressFromDeviceUri(c.text);
    ASSERT_EQ(address.has_value(), c.address.has_value()) << c.text;
    if (address) {
      EXPECT_EQ(address->Text(), *c.address) << c.text;
    }
  }
}

TEST(AddressFromHostPort, TheConfiguredForm) {
  const AddressCase cases[] = {
      {"10.0.0.5:9100", "10.0.0.5:9100"},
      {" zebra.local:6101 ", "zebra.local:6101"},
      {"zebra.local", "zebra.local:9100"},
      {"[2001:db8::7]:9100", "[2001:db8::7]:9100"},
      {"2001:db8::7", std::nullopt},  // an IPv6 address needs its brackets
      {"10.0.0.5:", std::nullopt},
      {"10.0.0.5:9100:1", std::nullopt},
      {"socket://10.0.0.5", std::nullopt},
      {"10.0.0.5/24", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto address = AddressFromHostPort(c.text);
    ASSERT_EQ(address.has_value(), c.address.has_value()) << c.text;
    if (address) {
      EXPECT_EQ(address->Text(), *c.address) << c.text;
    }
  }
}

}  // namespace
}  // namespace tw::device
