#pragma once
// Telling documents (PDF, PostScript) apart from labels in a printer language.

#include <string_view>

namespace tw::util {

// True when the data sniffs as a PDF or PostScript document: it begins with "%PDF-" or
// "%!PS-Adobe-", with nothing before the signature.
bool IsPDFFile(std::string_view data);

}  // namespace tw::util
