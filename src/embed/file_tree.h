#pragma once
// The read-only file tree compiled into the executable: templates, scripts, styles, fonts,
// images, sample labels and the licence text.

#include <optional>
#include <string_view>
#include <vector>

namespace tw::embed {

class FileTree {
 public:
  virtual ~FileTree() = default;
  // The bytes of the file at `path` ("embed/layout.html", "embed/style.css"), matched exactly;
  // nullopt when there is no such file.
  virtual std::optional<std::string_view> Find(std::string_view path) const = 0;
  // Every file name of the tree.
  virtual std::vector<std::string_view> Names() const { return {}; }
};

// The tree built into this executable.
const FileTree& Content();

}  // namespace tw::embed
