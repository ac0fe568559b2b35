#include "configuration/config.h"

namespace tw::configuration {

Config::Config(const Config& other) { *this = other; }

Config& Config::operator=(const Config& other) {
  if (this == &other) return *this;
  Version = other.Version;
  BuildDate = other.BuildDate;
  ExecPath = other.ExecPath;
  Host = other.Host;
  SecurePort = other.SecurePort;
  OpenBrowser = other.OpenBrowser;
  Username = other.Username;
  Password = other.Password;
  HeartBeatURL = other.HeartBeatURL;
  HeartBeatInterval = other.HeartBeatInterval;
  HeartBeatParams = other.HeartBeatParams;
  UseSSL = other.UseSSL;
  LogoPath = other.LogoPath;
  Queues = other.Queues;
  AllowedHosts = other.AllowedHosts;
  PrinterAddresses = other.PrinterAddresses;
  std::scoped_lock lock(mu_, other.mu_);
  port_ = other.port_;
  printer_ = other.printer_;
  online_ = other.online_;
  return *this;
}

std::string Config::Port() const {
  std::lock_guard lock(mu_);
  return port_;
}

void Config::SetPort(std::string port) {
  std::lock_guard lock(mu_);
  port_ = std::move(port);
}

std::string Config::Printer() const {
  std::lock_guard lock(mu_);
  return printer_;
}

void Config::SetPrinter(std::string printer) {
  std::lock_guard lock(mu_);
  printer_ = std::move(printer);
}

std::string Config::Online() const {
  std::lock_guard lock(mu_);
  return online_;
}

void Config::SetOnline(std::string online) {
  std::lock_guard lock(mu_);
  online_ = std::move(online);
}

void Config::New() {
  std::lock_guard lock(mu_);
  if (port_.empty()) port_ = "8080";
  if (printer_.empty()) printer_ = "zebra";
  online_ = "1";
}

}  // namespace tw::configuration
