#pragma once
// The configuration record: every setting of the service, one instance per process.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::configuration {

using StringMap = std::map<std::string, std::string>;

// Filled once at start from config.json and shared by reference with every subsystem.
// Printer, Port and Online change while the service runs; they are reached only through the
// accessors, which serialise on the record's lock so that a reader sees a whole value.
class Config {
 public:
  Config() = default;
  Config(const Config& other);
  Config& operator=(const Config& other);

  // Not read from the file.
  std::string Version;
  std::string BuildDate;
  std::string ExecPath;

  // Read from the file ("host", "secure_port", ...).
  std::string Host;
  std::string SecurePort;
  bool OpenBrowser = false;
  std::string Username;
  std::string Password;
  std::string HeartBeatURL;
  std::int32_t HeartBeatInterval = 0;
  std::optional<StringMap> HeartBeatParams;  // absent: written as null
  bool UseSSL = false;
  std::string LogoPath;
  std::optional<std::vector<StringMap>> Queues;  // absent: written as null
  // Further names by which clients may address the service (the Host header), beside IP
  // literals, localhost, the machine's own names and Host.
  std::optional<std::vector<std::string>> AllowedHosts;  // absent: written as null
  // Where label printers can be asked for their own status: queue name -> "host:port" (a USB
  // printer that is also on the network). Absent: not written.
  std::optional<StringMap> PrinterAddresses;

  // Run-time fields, under the lock.
  std::string Port() const;
  void SetPort(std::string port);
  std::string Printer() const;
  void SetPrinter(std::string printer);
  std::string Online() const;
  void SetOnline(std::string online);

  // Applies the defaults: an empty port becomes "8080", an empty printer "zebra", and Online "1".
  void New();

 private:
  mutable std::mutex mu_;
  std::string port_;
  std::string printer_;
  std::string online_;
};

}  // namespace tw::configuration
