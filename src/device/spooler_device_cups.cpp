// The queue's device URI and description from the CUPS scheduler, in one Get-Printer-Attributes
// request on its own connection (a connection shared between threads hangs).
#ifndef _WIN32

#include <cups/cups.h>

#include <memory>

#include "device/spooler_device.h"

namespace tw::device {
namespace {

constexpr int kConnectMilliseconds = 1000;
constexpr double kAnswerSeconds = 2.0;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

int GiveUp(http_t*, void*) { return 0; }

std::string Text(ipp_t* answer, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(answer, name, IPP_TAG_ZERO);
  const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return value ? value : "";
}

}  // namespace

SpoolerDevice LookupSpoolerDevice(const std::string& queue) {
  SpoolerDevice device;
  std::unique_ptr<http_t, HttpClose> http(
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMilliseconds, nullptr));
  if (!http) return device;
  httpSetTimeout(http.get(), kAnswerSeconds, GiveUp, nullptr);
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                       queue.c_str()) != HTTP_URI_STATUS_OK) {
    return device;
  }
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const kWanted[] = {"device-uri", "printer-make-and-model", "printer-device-id"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kWanted);
  std::unique_ptr<ipp_t, IppDelete> answer(cupsDoRequest(http.get(), request, "/"));  // frees `request`
  if (!answer || cupsLastError() > IPP_STATUS_OK_CONFLICTING) return device;
  device.address = AddressFromDeviceUri(Text(answer.get(), "device-uri"));
  device.makeAndModel = Text(answer.get(), "printer-make-and-model");
  if (std::string id = Text(answer.get(), "printer-device-id"); !id.empty()) {
    device.makeAndModel += device.makeAndModel.empty() ? id : " " + id;
  }
  return device;
}

}  // namespace tw::device

#endif  // !_WIN32
