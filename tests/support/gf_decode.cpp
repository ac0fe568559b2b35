#include "support/gf_decode.h"

#include <charconv>

namespace tw::test {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a decimal number at the front of `s` (with an optional minus) followed by `end`.
bool TakeNumber(std::string_view& s, char end, int& value) {
  const char* first = s.data();
  auto [ptr, ec] = std::from_chars(first, first + s.size(), value);
  if (ec != std::errc() || ptr == first + s.size() || *ptr != end) return false;
  s.remove_prefix(static_cast<size_t>(ptr - first) + 1);
  return true;
}

// Undoes the compression of one field's data into rows of 2 * bytesPerRow hexadecimal digits.
bool Expand(std::string_view data, GraphicField& field, std::string& error) {
  const size_t width = static_cast<size_t>(field.bytesPerRow) * 2;
  std::string previous, row;
  std::vector<std::string> rows;
  size_t count = 0;  // a pending repeat count
  auto endRow = [&] {
    rows.push_back(row);
    previous = row;
    row.clear();
  };
  for (char c : data) {
    if (c == '\r' || c == '\n') continue;  // line breaks inside the data mean nothing to a printer
    if (c >= 'G' && c <= 'Y') {
      count += static_cast<size_t>(c - 'G' + 1);
    } else if (c >= 'g' && c <= 'z') {
      count += static_cast<size_t>(c - 'g' + 1) * 20;
    } else if (HexValue(c) >= 0) {
      row.append(count == 0 ? 1 : count, c);
      count = 0;
      if (row.size() > width) {
        error = "row " + std::to_string(rows.size()) + " longer than the field";
        return false;
      }
      if (row.size() == width) endRow();
    } else if (c == ',' || c == '!') {
      if (count != 0) {
        error = "count before a fill";
        return false;
      }
      row.append(width - row.size(), c == ',' ? '0' : 'F');
      endRow();
    } else if (c == ':') {
      if (count != 0 || !row.empty() || rows.empty()) {
        error = "misplaced row repeat";
        return false;
      }
      row = previous;
      endRow();
    } else {
      error = std::string("unexpected character '") + c + "' in field data";
      return false;
    }
  }
  if (!row.empty() || count != 0) {
    error = "data ends inside a row";
    return false;
  }
  field.rows = static_cast<int>(rows.size());
  field.bits.clear();
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); i += 2) {
      field.bits.push_back(static_cast<std::uint8_t>(HexValue(r[i]) * 16 + HexValue(r[i + 1])));
    }
  }
  return true;
}

}  // namespace

std::vector<GraphicField> DecodeGraphicFields(std::string_view zpl, std::string& error) {
  std::vector<GraphicField> fields;
  error.clear();
  size_t at = 0;
  while ((at = zpl.find("^XA", at)) != std::string_view::npos) {
    size_t end = zpl.find("^XZ", at);
    if (end == std::string_view::npos) {
      error = "label without ^XZ";
      return fields;
    }
    std::string_view label = zpl.substr(at, end - at);
    at = end + 3;
    auto fail = [&](std::string why) {
      error = "label " + std::to_string(fields.size() + 1) + ": " + why;
      return fields;
    };
    GraphicField field;
    size_t fo = label.find("^FO");
    size_t gf = label.find("^GFA,");
    if (fo == std::string_view::npos || gf == std::string_view::npos) return fail("no ^FO or ^GFA");
    std::string_view s = label.substr(fo + 3);
    if (!TakeNumber(s, ',', field.x) || !TakeNumber(s, '\n', field.y)) return fail("bad ^FO");
    s = label.substr(gf + 5);
    int total = 0, fieldTotal = 0;
    if (!TakeNumber(s, ',', total) || !TakeNumber(s, ',', fieldTotal) || !TakeNumber(s, ',', field.bytesPerRow)) {
      return fail("bad ^GFA numbers");
    }
    size_t dataEnd = s.find('^');
    std::string_view data = s.substr(0, dataEnd);
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.remove_suffix(1);
    if (field.bytesPerRow <= 0 && !data.empty()) return fail("data without a row width");
    if (field.bytesPerRow > 0 && !Expand(data, field, error)) return fail(error);
    if (static_cast<int>(field.bits.size()) != total || total != fieldTotal) {
      return fail("byte count " + std::to_string(total) + " but " + std::to_string(field.bits.size()) + " decoded");
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace tw::test
