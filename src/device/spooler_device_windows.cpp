// The host and port number of a Windows Standard TCP/IP port, read through the spooler: the
// printer's port name (GetPrinter level 2), then the port monitor's configuration of that port
// (XcvData "GetConfigInfo"). A port the monitor does not describe falls back to its name when
// that is an address ("IP_10.0.0.5", "10.0.0.5"), on the raw port 9100.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winspool.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "device/spooler_device.h"

namespace tw::device {
namespace {

// The port monitor's answer to "GetConfigInfo" (version 1), laid out as the monitor writes it.
struct PortConfig {
  WCHAR portName[64];
  DWORD version;
  DWORD protocol;  // 1 raw, 2 LPR
  DWORD size;
  DWORD reserved;
  WCHAR hostAddress[49];
  WCHAR snmpCommunity[33];
  DWORD doubleSpool;
  WCHAR queue[33];
  WCHAR ipAddress[16];
  BYTE reservedBytes[540];
  DWORD portNumber;
  DWORD snmpEnabled;
  DWORD snmpDeviceIndex;
};
struct PortConfigRequest {
  BYTE reserved[128];
  DWORD version;
};
constexpr DWORD kRawProtocol = 1;
constexpr std::uint16_t kRawPort = 9100;
// Windows counts ports to one address "_1", "_2", ...: no station has a hundred of them.
constexpr unsigned kFirstPortNumberSuffix = 100;

using OpenPrinterFn = BOOL(WINAPI*)(LPWSTR, LPHANDLE, LPPRINTER_DEFAULTSW);
using GetPrinterFn = BOOL(WINAPI*)(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD);
using XcvDataFn = BOOL(WINAPI*)(HANDLE, PCWSTR, PBYTE, DWORD, PBYTE, DWORD, PDWORD, PDWORD);
using ClosePrinterFn = BOOL(WINAPI*)(HANDLE);

struct Winspool {
  HMODULE lib = nullptr;
  OpenPrinterFn open = nullptr;
  GetPrinterFn get = nullptr;
  XcvDataFn xcv = nullptr;
  ClosePrinterFn close = nullptr;
};

const Winspool& Spooler() {
  static const Winspool w = [] {
    Winspool s;
    s.lib = LoadLibraryW(L"winspool.drv");
    if (!s.lib) return s;
    auto load = [&](auto& fn, const char* name) {
      fn =
          reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(s.lib, name)));
    };
    load(s.open, "OpenPrinterW");
    load(s.get, "GetPrinterW");
    load(s.xcv, "XcvDataW");
    load(s.close, "ClosePrinter");
    return s;
  }();
  return w;
}

class PrinterHandle {
 public:
  PrinterHandle(std::wstring name, DWORD access) {
    const auto& w = Spooler();
    if (!w.open) return;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    if (!w.open(name.data(), &handle_, access ? &defaults : nullptr)) handle_ = nullptr;
  }
  ~PrinterHandle() {
    if (handle_ && Spooler().close) Spooler().close(handle_);
  }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* text, size_t max) {
  size_t len = 0;
  while (len < max && text[len]) ++len;
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

// The printer's port name and driver name, from PRINTER_INFO_2.
bool PortAndDriver(const std::string& queue, std::string& port, std::string& driver) {
  PrinterHandle printer(Wide(queue), 0);
  if (!printer.get() || !Spooler().get) return false;
  DWORD needed = 0;
  Spooler().get(printer.get(), 2, nullptr, 0, &needed);
  if (needed == 0 || needed > (1u << 20)) return false;
  std::vector<BYTE> buffer(needed);
  if (!Spooler().get(printer.get(), 2, buffer.data(), needed, &needed)) return false;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  if (info->pPortName) port = Narrow(info->pPortName, 1024);
  if (info->pDriverName) driver = Narrow(info->pDriverName, 1024);
  return true;
}

std::optional<Address> FromPortMonitor(const std::string& port) {
  if (!Spooler().xcv) return std::nullopt;
  PrinterHandle xcv(Wide(",XcvPort " + port), SERVER_ACCESS_ADMINISTER);
  if (!xcv.get()) return std::nullopt;
  PortConfigRequest request{};
  request.version = 1;
  PortConfig config{};
  DWORD needed = 0, status = 0;
  if (!Spooler().xcv(xcv.get(), L"GetConfigInfo", reinterpret_cast<PBYTE>(&request), sizeof request,
                     reinterpret_cast<PBYTE>(&config), sizeof config, &needed, &status) ||
      status != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (config.protocol != kRawProtocol) return std::nullopt;  // LPR: the printer's raw port is not ours to assume
  auto address = AddressFromHostPort(Narrow(config.hostAddress, 49));
  if (!address) address = AddressFromHostPort(Narrow(config.ipAddress, 16));
  if (!address) return std::nullopt;
  if (config.portNumber > 0 && config.portNumber <= 65535)
    address->port = static_cast<std::uint16_t>(config.portNumber);
  return address;
}

// The names Windows gives new Standard TCP/IP ports: "IP_10.0.0.5", "10.0.0.5", "10.0.0.5_1" (a
// second port to one address), and the name printer::AddRawQueue gives a port on another raw
// port number, "IP_10.0.0.5_9101": a suffix too large to count ports is the port number.
std::optional<Address> FromPortName(std::string port) {
  if (port.starts_with("IP_")) port.erase(0, 3);
  std::uint16_t number = kRawPort;
  if (auto underscore = port.find('_'); underscore != std::string::npos) {
    const std::string suffix = port.substr(underscore + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), value);
    if (ec == std::errc() && end == suffix.data() + suffix.size() && value >= kFirstPortNumberSuffix &&
        value <= 65535) {
      number = static_cast<std::uint16_t>(value);
    }
    port.erase(underscore);
  }
  int dots = 0;
  for (char c : port) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return std::nullopt;
  }
  if (dots != 3) return std::nullopt;
  auto address = AddressFromHostPort(port);
  if (address) address->port = number;
  return address;
}

}  // namespace

SpoolerDevice LookupSpoolerDevice(const std::string& queue) {
  SpoolerDevice device;
  std::string port;
  if (!PortAndDriver(queue, port, device.makeAndModel) || port.empty()) return device;
  device.address = FromPortMonitor(port);
  if (!device.address) device.address = FromPortName(port);
  return device;
}

}  // namespace tw::device

#endif  // _WIN32
