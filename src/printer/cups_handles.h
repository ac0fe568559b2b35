#pragma once
// Owners of libcups' connection and IPP message handles, and the readers of IPP answers, for
// every CUPS file of this package.
#ifndef _WIN32

#include <cups/cups.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::printer {

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// The keywords of a keyword attribute, without IPP's "none"; empty when absent.
inline std::vector<std::string> Keywords(ipp_attribute_t* attr) {
  std::vector<std::string> words;
  for (int i = 0; attr && i < ippGetCount(attr); ++i) {
    const char* word = ippGetString(attr, i, nullptr);
    if (word && std::string_view(word) != "none") words.emplace_back(word);
  }
  return words;
}

// Walks the attribute groups of an answer: each printer, job or notification is one group, and
// an attribute without a name separates them. `attribute(name, a)` sees each named attribute of
// the groups tagged `group` (of every group for IPP_TAG_ZERO); `groupEnd()` runs after each
// group, the last one too.
template <typename OnAttribute, typename OnGroupEnd>
void ForEachGroup(ipp_t* response, ipp_tag_t group, OnAttribute attribute, OnGroupEnd groupEnd) {
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (!name) {
      groupEnd();
      continue;
    }
    if (group != IPP_TAG_ZERO && ippGetGroupTag(a) != group) continue;
    attribute(std::string_view(name), a);
  }
  groupEnd();
}

}  // namespace tw::printer

#endif  // !_WIN32
