#pragma once
// Printers and ports made for a test in the Windows spooler, and removed again when the object
// goes. Under wine the spooler has the Local Port monitor only (no Standard TCP/IP Port monitor)
// and the drivers wine made for the CUPS printers it found, so a port of any name comes from the
// Local Port monitor and a printer gets an existing driver.
#ifdef _WIN32

#include <optional>
#include <string>
#include <vector>

namespace tw::test {

class SpoolerScratch {
 public:
  SpoolerScratch() = default;
  ~SpoolerScratch();  // deletes what it added: printers first, then ports, then drivers
  SpoolerScratch(const SpoolerScratch&) = delete;
  SpoolerScratch& operator=(const SpoolerScratch&) = delete;

  // The driver of an installed printer, "" when the spooler has none (wine found no CUPS printer).
  static std::string SomeDriver();
  // The installed printers with their port names.
  static std::vector<std::pair<std::string, std::string>> Printers();
  // Whether a printer of that name exists.
  static bool PrinterExists(const std::string& name);

  // Adds a port through the Local Port monitor; false when the monitor refused it.
  bool MakePort(const std::string& name);
  // Adds a printer on `port` with `driver`; false when the spooler refused it.
  bool MakePrinter(const std::string& name, const std::string& port, const std::string& driver);
  // Installs `name` as a copy of `like` (the same files); false when it was refused.
  bool MakeDriverLike(const std::string& name, const std::string& like);
  // Deletes printers that the code under test added, at the end, with the rest.
  void RemoveLater(const std::string& printer) { printers_.push_back(printer); }

 private:
  std::vector<std::string> printers_, ports_, drivers_;
};

}  // namespace tw::test

#endif  // _WIN32
