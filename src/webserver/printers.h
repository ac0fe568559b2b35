#pragma once
// Choosing the default printer and listing the printers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::webserver {

// The printer name carried in a "/printer/NAME" path that the router has percent-decoded once.
// The rest is decoded once more as a query component, so that "+" and "%20" both give a blank;
// when that second decoding fails the once-decoded text is the name.
std::string parsePrinterNameFromURL(std::string_view path);

// The printer list as compact JSON: [{"name":"...","default":true},...] in the order given, or
// null when there are no printers.
std::string PrinterListJSON(const std::optional<std::vector<std::string>>& names, std::string_view defaultPrinter);

}  // namespace tw::webserver
