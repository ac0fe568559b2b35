#pragma once
// ZPL graphic-field data ("^GFA" with ASCII hexadecimal and ZPL's compression codes).
//
// Each row becomes two uppercase hex digits per byte, then is shortened: ":" when it equals the
// row above, "," / "!" in place of a trailing run of "0" / "F" digits, and repeat-count letters
// ("G".."Y" = 1..19, "g".."z" = 20..400 in steps of 20) before a repeated digit.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/bitmap.h"

namespace tw::zpl {

// The graphic-field data of every row of `image`, top to bottom, appended to `out`. Works on the
// packed bits directly; gives the same bytes as the text operations below.
void AppendGraphicFieldData(std::string& out, const Bitmap& image);

// Appends the count letters for a run of `n` (n >= 2) equal digits.
void AppendRepeatCount(std::string& out, std::size_t n);
std::string RepeatCountLetters(std::size_t n);

// The text forms, working on a row of "1"/"0" dots and on hexadecimal rows.

// Consecutive pieces of `l` characters; the last one may be shorter; "" gives none.
std::vector<std::string> stringSplit(std::string_view s, std::size_t l);
// `s` followed by copies of `padStr`, cut to `overallLen` bytes.
std::string rightPad2Len(std::string_view s, std::string_view padStr, int overallLen);
// The hexadecimal row of a row of dots: groups of 8 (the last one completed with blank dots),
// each written "%02X".
std::string hexadecimalRow(std::string_view dots);
// The compressed form of hexadecimal row `row`; `lastRow` is the previous row's hexadecimal form
// ("" for the first row of a picture).
std::string compress(std::string_view row, std::string_view lastRow);
// Replaces a trailing run of "0" digits by ",", or else a trailing run of "F" digits by "!".
std::string compressTrailingZerosOrOnes(std::string_view s);
// Run-length codes every run of two or more equal characters with its count letters.
std::string compressRepeatingCharacters(std::string_view s);

}  // namespace tw::zpl
