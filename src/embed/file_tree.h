#pragma once
// The read-only file tree compiled into the executable: templates, scripts, styles, fonts,
// images, sample labels and the licence text.

#include <optional>
#include <string_view>

namespace tw::embed {

class FileTree {
 public:
  virtual ~FileTree() = default;
  // The bytes of the file at `path` ("templates/home.html", "static/style.css"), matched
  // exactly; nullopt when there is no such file.
  virtual std::optional<std::string_view> Find(std::string_view path) const = 0;
};

// The tree built into this executable.
const FileTree& Content();

}  // namespace tw::embed
