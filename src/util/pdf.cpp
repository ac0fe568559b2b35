#include "util/pdf.h"

#include "util/sniff.h"

namespace tw::util {

bool IsPDFFile(std::string_view data) {
  std::string type = DetectContentType(data);
  return type.find("application/pdf") != std::string::npos || type.find("application/postscript") != std::string::npos;
}

}  // namespace tw::util
