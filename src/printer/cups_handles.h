#pragma once
// Owners of libcups' connection and IPP message handles, for every CUPS file of this package.
#ifndef _WIN32

#include <cups/cups.h>

#include <memory>

namespace tw::printer {

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

}  // namespace tw::printer

#endif  // !_WIN32
