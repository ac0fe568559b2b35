#include "embed/file_tree.h"

#include <span>

#include "embed/tree_data.h"

namespace tw::embed {
namespace {

class CompiledTree final : public FileTree {
 public:
  std::optional<std::string_view> Find(std::string_view path) const override {
    // A few dozen files: a plain scan is as quick as anything cleverer.
    for (const auto& e : std::span<const generated::TreeEntry>(generated::kEntries, generated::kEntryCount)) {
      if (path == e.name) return std::string_view(reinterpret_cast<const char*>(e.bytes), e.size);
    }
    return std::nullopt;
  }

  std::vector<std::string_view> Names() const override {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < generated::kEntryCount; ++i) names.emplace_back(generated::kEntries[i].name);
    return names;
  }
};

}  // namespace

const FileTree& Content() {
  static const CompiledTree tree;
  return tree;
}

}  // namespace tw::embed
