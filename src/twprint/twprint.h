#pragma once
// The print target: a named printer that raw labels and documents are sent to.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::twprint {

class Printer {
 public:
  Printer() = default;
  explicit Printer(std::string name) : Name(std::move(name)) {}

  std::string Name;

  void SetName(std::string name) { Name = std::move(name); }
  // Sends the bytes unchanged as one RAW document named "Tarnwell". Failures are logged.
  void PrintRaw(std::string_view data);
  // Prints a PDF or PostScript document through Ghostscript. Failures are logged.
  void Print(std::string_view data);
};

// The names of the printers the spooler knows, or nullopt when it can't be asked.
std::optional<std::vector<std::string>> GetAvailablePrinterNames();

}  // namespace tw::twprint
