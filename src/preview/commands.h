#pragma once
// ZPL text split into commands: a prefix ('^' format, '~' control), a name and its raw
// parameters. The prefixes and the parameter delimiter may be changed by the text itself
// (^CC ~CC ^CT ~CT ^CD ~CD), which the reader follows as it goes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::preview {

struct Command {
  bool control = false;    // '~' rather than '^' (or whatever they were changed to)
  std::string name;        // upper case: "FO", "GF", "A" (^A's font letter starts `args`)
  std::string_view args;   // up to the next command, line breaks included
  std::size_t offset = 0;  // of the prefix in the text
};

class CommandReader {
 public:
  explicit CommandReader(std::string_view text) : text_(text) {}

  // The next command, or false at the end of the text.
  bool Next(Command& command);
  char Delimiter() const { return delimiter_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  char format_ = '^';
  char control_ = '~';
  char delimiter_ = ',';
};

// Parameters of a command split at `delimiter`, with line breaks dropped (printers ignore them).
class Params {
 public:
  Params(std::string_view args, char delimiter);
  std::size_t Size() const { return parts_.size(); }
  // The parameter as written, "" when absent.
  std::string_view Text(std::size_t i) const { return i < parts_.size() ? std::string_view(parts_[i]) : ""; }
  bool Has(std::size_t i) const { return !Text(i).empty(); }
  // A whole number, or `otherwise` when absent or not a number; clamped to [lo, hi].
  int Int(std::size_t i, int otherwise, int lo = -1'000'000, int hi = 1'000'000) const;
  double Real(std::size_t i, double otherwise) const;
  // The first character upper-cased, or `otherwise`.
  char Letter(std::size_t i, char otherwise) const;

 private:
  std::vector<std::string> parts_;
};

}  // namespace tw::preview
