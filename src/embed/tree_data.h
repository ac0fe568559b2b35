#pragma once
// The table of embedded files that the build generates (see generate_tree.cmake).

#include <cstddef>

namespace tw::embed::generated {

struct TreeEntry {
  const char* name;
  const unsigned char* bytes;
  std::size_t size;
};

extern const TreeEntry kEntries[];
extern const std::size_t kEntryCount;

}  // namespace tw::embed::generated
