// Finding and adding printers on Windows. There is no discovery that finds printers the spooler has
// no port for: the list is the installed printers with their ports, and the USB ports no printer
// uses yet. A network label printer is added by its address, as a Standard TCP/IP port with the
// Generic / Text Only driver printing RAW (the labels reach the printer as they are).
#ifdef _WIN32

#include <algorithm>
#include <cwctype>
#include <vector>

#include "printer/add_printer.h"
#include "printer/discovery.h"
#include "printer/zapi.h"

namespace tw::printer {
namespace {

constexpr wchar_t kTcpMonitor[] = L",XcvMonitor Standard TCP/IP Port";
constexpr wchar_t kTextDriver[] = L"Generic / Text Only";

std::string Utf8(const wchar_t* text) { return text ? zapi::FromUtf16(text, 32768) : std::string(); }

// The installed printers, level 2 records.
std::vector<unsigned char> EnumPrinters2(DWORD& count) {
  DWORD needed = 0;
  count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<unsigned char> buffer(needed);
  if (needed == 0 || !EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer.data(), needed,
                                    &needed, &count)) {
    count = 0;
  }
  return buffer;
}

std::string_view KindOfPort(std::string_view port) {
  if (port.starts_with("USB")) return "direct";
  if (port.starts_with("IP_") || port.find('.') != std::string_view::npos) return "network";
  return "";
}

// PORT_DATA_1 of the TCP/IP port monitor (tcpxcv.h, which mingw-w64 does not ship).
struct TcpPortData {
  WCHAR sztPortName[64];
  DWORD dwVersion;
  DWORD dwProtocol;
  DWORD cbSize;
  DWORD dwReserved;
  WCHAR sztHostAddress[49];
  WCHAR sztSNMPCommunity[33];
  DWORD dwDoubleSpool;
  WCHAR sztQueue[33];
  WCHAR sztIPAddress[16];
  BYTE Reserved[540];
  DWORD dwPortNumber;
  DWORD dwSNMPEnabled;
  DWORD dwSNMPDevIndex;
};

// "socket://HOST:PORT", "HOST:PORT" or "HOST": the host and port of a RAW network printer.
bool ParseAddress(std::string uri, std::string& host, DWORD& port) {
  if (uri.starts_with("socket://")) uri.erase(0, 9);
  if (uri.find("://") != std::string::npos) return false;
  while (!uri.empty() && uri.back() == '/') uri.pop_back();
  port = 9100;
  if (auto colon = uri.rfind(':'); colon != std::string::npos) {
    try {
      port = static_cast<DWORD>(std::stoul(uri.substr(colon + 1)));
    } catch (...) {
      return false;
    }
    uri.erase(colon);
  }
  host = uri;
  return !host.empty() && host.size() < 49 && port > 0 && port < 65536 &&
         std::all_of(host.begin(), host.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; });
}

// The driver ships with Windows in its driver store but is installed only on first use; installing
// it again is harmless. mingw-w64 declares no InstallPrinterDriverFromPackageW: looked up at run time.
void InstallTextDriver() {
  using Install = HRESULT(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, DWORD);
  HMODULE spooler = GetModuleHandleW(L"winspool.drv");
  if (!spooler) return;
  auto install =
      reinterpret_cast<Install>(reinterpret_cast<void*>(GetProcAddress(spooler, "InstallPrinterDriverFromPackageW")));
  if (install) install(nullptr, nullptr, kTextDriver, nullptr, 0);
}

AddResult Failed(DWORD code, const std::string& what) {
  if (code == ERROR_ACCESS_DENIED) {
    return {AddFailure::kNotAllowed, "Windows does not let this service add printers. " + HowToAllowAdding()};
  }
  if (code == ERROR_PRINTER_ALREADY_EXISTS) return {AddFailure::kNameTaken, "a printer of that name exists already"};
  return {AddFailure::kSpoolerRefused, what + ": " + zapi::ToError(static_cast<zapi::Errno>(code)).message};
}

}  // namespace

Result<std::vector<QueueDevice>> ReadQueueDevices() {
  DWORD count = 0;
  auto buffer = EnumPrinters2(count);
  std::vector<QueueDevice> queues;
  auto* records = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    queues.push_back({Utf8(records[i].pPrinterName), Utf8(records[i].pPortName), Utf8(records[i].pComment),
                      Utf8(records[i].pDriverName)});
  }
  return queues;
}

Result<std::vector<FoundDevice>> DiscoverDevices(std::chrono::seconds) {
  std::vector<FoundDevice> devices;
  auto queues = ReadQueueDevices();
  for (const QueueDevice& q : *queues) {
    std::string kind(KindOfPort(q.uri));
    std::string model = q.info.empty() ? q.makeModel : q.info;
    devices.push_back({q.uri, model, q.name, kind, ""});
  }
  // USB ports that no printer uses yet: a label printer plugged in without a driver.
  DWORD needed = 0, count = 0;
  EnumPortsW(nullptr, 1, nullptr, 0, &needed, &count);
  std::vector<unsigned char> ports(needed);
  if (needed > 0 && EnumPortsW(nullptr, 1, ports.data(), needed, &needed, &count)) {
    auto* records = reinterpret_cast<const PORT_INFO_1W*>(ports.data());
    for (DWORD i = 0; i < count; ++i) {
      std::string port = Utf8(records[i].pName);
      if (!port.starts_with("USB")) continue;
      if (std::any_of(queues->begin(), queues->end(), [&](const auto& q) { return q.uri == port; })) continue;
      devices.push_back({port, "", "USB printer on " + port, "direct", ""});
    }
  }
  return devices;
}

AddResult AddRawQueue(const std::string& name, const std::string& uri, const std::string& description) {
  if (!ValidQueueName(name)) return {AddFailure::kSpoolerRefused, "\"" + name + "\" cannot name a printer"};
  std::wstring wideName, port, comment;
  if (!zapi::ToUtf16(name, wideName) || !zapi::ToUtf16(description, comment)) {
    return {AddFailure::kSpoolerRefused, "the name is not valid text"};
  }
  if (auto queues = ReadQueueDevices()) {
    for (const auto& q : *queues) {
      if (_stricmp(q.name.c_str(), name.c_str()) == 0) {
        return {AddFailure::kNameTaken, "a printer named " + q.name + " exists already"};
      }
    }
  }
  std::string host;
  DWORD portNumber = 0;
  if (uri.starts_with("USB") && uri.find("://") == std::string::npos) {
    zapi::ToUtf16(uri, port);  // an existing port, as the list of devices gives it
  } else if (ParseAddress(uri, host, portNumber)) {
    std::string portName = "IP_" + host + (portNumber == 9100 ? "" : "_" + std::to_string(portNumber));
    zapi::ToUtf16(portName, port);
    TcpPortData data{};
    std::wstring wideHost;
    zapi::ToUtf16(host, wideHost);
    wcsncpy(data.sztPortName, port.c_str(), 63);
    wcsncpy(data.sztHostAddress, wideHost.c_str(), 48);
    wcscpy(data.sztSNMPCommunity, L"public");
    data.dwVersion = 1;
    data.dwProtocol = 1;  // RAW
    data.cbSize = sizeof data;
    data.dwPortNumber = portNumber;
    PRINTER_DEFAULTSW admin{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE monitor = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(kTcpMonitor), &monitor, &admin)) {
      return Failed(GetLastError(), "the TCP/IP port monitor could not be opened");
    }
    DWORD outSize = 0, status = 0;
    BOOL sent =
        XcvDataW(monitor, L"AddPort", reinterpret_cast<PBYTE>(&data), sizeof data, nullptr, 0, &outSize, &status);
    DWORD lastError = sent ? status : GetLastError();
    ClosePrinter(monitor);
    // A port of that address from an earlier add is fine: the new printer shares it.
    if (lastError != ERROR_SUCCESS && lastError != ERROR_ALREADY_EXISTS) {
      return Failed(lastError, "the printer's port could not be added");
    }
  } else {
    return {AddFailure::kSpoolerRefused,
            "on Windows a printer is added by its network address (socket://ADDRESS:9100) or its USB port"};
  }
  InstallTextDriver();
  PRINTER_INFO_2W info{};
  info.pPrinterName = wideName.data();
  info.pPortName = port.data();
  info.pDriverName = const_cast<LPWSTR>(kTextDriver);
  info.pPrintProcessor = const_cast<LPWSTR>(L"winprint");
  info.pDatatype = const_cast<LPWSTR>(L"RAW");
  info.pComment = comment.data();
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;  // not shared
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!printer) return Failed(GetLastError(), "the printer could not be added");
  ClosePrinter(printer);
  return {};
}

std::string HowToAllowAdding() {
  return "Run the service as Local System (as the installer sets it up) or as an administrator, or add the printer in "
         "Settings > Printers & scanners: Standard TCP/IP port, driver Generic / Text Only.";
}

}  // namespace tw::printer

#endif  // _WIN32
