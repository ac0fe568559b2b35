#pragma once
// Owning handles for libcurl, for the packages that speak HTTP as a client.

#include <memory>
#include <string>

#include <curl/curl.h>

namespace tw::util {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// A CURLOPT_WRITEFUNCTION that appends the received bytes to the std::string given as
// CURLOPT_WRITEDATA.
inline size_t AppendToString(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace tw::util
