// tarnwell-virtual-printer --port P --dir DIR [--control-port C] [--host ADDRESS] [--png]
// A ZPL label printer in software (see virtual_printer.h for the control commands). Prints the
// ports it listens on, then runs until interrupted or told "quit" on the control port.
#include <Poco/Exception.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "virtual_printer.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;
void OnSignal(int) { stopSignal = 1; }

int Usage() {
  std::fputs("usage: tarnwell-virtual-printer --port P --dir DIR [--control-port C] [--host ADDRESS] [--png]\n",
             stderr);
  return 2;
}

bool ParsePort(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tw::tools::VirtualPrinter::Options options;
  bool havePort = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--png") {
      options.png = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--port") {
      if (!ParsePort(value, options.port)) return Usage();
      havePort = true;
    } else if (arg == "--control-port") {
      if (!ParsePort(value, options.controlPort)) return Usage();
    } else if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--host") {
      options.host = value;
    } else {
      return Usage();
    }
  }
  if (!havePort || options.dir.empty()) return Usage();
  try {
    tw::tools::VirtualPrinter printer(options);
    std::printf("virtual printer on %s:%u, control on %s:%u, jobs in %s%s\n", options.host.c_str(), printer.Port(),
                options.host.c_str(), printer.ControlPort(), options.dir.string().c_str(),
                options.png ? " (with a PNG of each label)" : "");
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!stopSignal && !printer.QuitRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } catch (const Poco::Exception& e) {
    std::fprintf(stderr, "tarnwell-virtual-printer: %s\n", e.displayText().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarnwell-virtual-printer: %s\n", e.what());
    return 1;
  }
  return 0;
}
