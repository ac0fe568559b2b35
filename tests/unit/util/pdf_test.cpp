#include "util/pdf.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::util {
namespace {

using namespace std::string_literals;

struct PdfCase {
  std::string data;
  bool document;
};

TEST(IsPDFFile, OnlyASignatureAtTheVeryStartMakesADocument) {
  const PdfCase cases[] = {
      {"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj", true},
      {"%PDF-", true},
      {"%PDF-2.0 broken", true},
      {"%!PS-Adobe-3.0\n%%Pages: 1", true},
      {"%!PS-Adobe-", true},
      {" %PDF-1.4", false},             // leading blank
      {"\n%PDF-1.4", false},            // leading line break
      {"\xEF\xBB\xBF%PDF-1.4", false},  // byte-order mark
      {"%PDF", false},                  // signature cut short
      {"%!PS\nshowpage", false},        // PostScript without the Adobe header
      {"%!PS-Adobe", false},
      {"", false},
      {"^XA^FO50,50^FDHello^FS^XZ", false},  // a ZPL label
      {"\x89PNG\r\n\x1a\n"s + std::string(8, '\0'), false},
      {"%pdf-1.4", false},  // case matters
  };
  for (const auto& c : cases) EXPECT_EQ(IsPDFFile(c.data), c.document) << '"' << c.data << '"';
}

}  // namespace
}  // namespace tw::util
