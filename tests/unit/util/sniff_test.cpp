#include "util/sniff.h"

#include <gtest/gtest.h>

namespace tw::util {
namespace {

TEST(Sniff, NamesTheTypesOfTheStandardTable) {
  struct Case {
    std::string_view data, type;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"Goodbye. :)", "text/plain; charset=utf-8"},
      {"  <!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<HtMl ", "text/html; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"<?xml version", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"BMxx", "image/bmp"},
      {"^XA^FO50,50^FDHi^FS^XZ", "text/plain; charset=utf-8"},
      {std::string_view("\x02L\x00", 3), "application/octet-stream"},
      {"{\"labels\": [\"foo\", \"fldD\"]}", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.type) << c.data;
}

TEST(Sniff, LooksOnlyAtTheFirst512Bytes) {
  std::string text(512, 'a');
  EXPECT_EQ(DetectContentType(text + std::string(1, '\0')), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace tw::util
