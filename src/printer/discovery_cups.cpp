// Device discovery and new queues through CUPS. Each call has its own connection to the scheduler
// with timeouts, and never asks anyone for a password: a service has no one to ask, and a refusal
// is an answer the caller words for the person.
#ifndef _WIN32

#include <cups/adminutil.h>
#include <cups/cups.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "printer/add_printer.h"
#include "printer/cups_handles.h"
#include "printer/discovery.h"

namespace tw::printer {
namespace {

const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }
int GiveUp(http_t*, void*) { return 0; }

Result<Connection> Connect(double ioSeconds) {
  cupsSetPasswordCB2(NoPassword, nullptr);  // this thread's requests only
  Connection http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 10'000, nullptr));
  if (!http) return Fail(fmt::format("cannot connect to the print server at {}", cupsServer()));
  httpSetTimeout(http.get(), ioSeconds, GiveUp, nullptr);
  return http;
}

std::string LastError(std::string_view fallback) {
  const char* text = cupsLastErrorString();
  if (text && *text && std::string_view(text) != "Success") return text;
  return std::string(fallback);
}

bool Refused(ipp_status_t status) {
  return status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
         status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

std::string Text(const char* value) { return value ? value : ""; }

void Collect(const char* deviceClass, const char* deviceId, const char* info, const char* makeModel, const char* uri,
             const char*, void* into) {
  static_cast<std::vector<FoundDevice>*>(into)->push_back(
      FoundDevice{Text(uri), Text(makeModel), Text(info), Text(deviceClass), Text(deviceId)});
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

Result<std::vector<FoundDevice>> DiscoverDevices(std::chrono::seconds limit) {
  // The scheduler answers when its back ends are done or the limit is up; a little more for the
  // answer itself.
  auto http = Connect(static_cast<double>(limit.count()) + 5.0);
  if (!http) return std::unexpected(http.error());
  std::vector<FoundDevice> devices;
  // Deprecated along with the rest of CUPS' administration calls, with nothing in its place that
  // lists the scheduler's back ends' devices.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ipp_status_t status = cupsGetDevices(http->get(), static_cast<int>(limit.count()), CUPS_INCLUDE_ALL,
                                       CUPS_EXCLUDE_NONE, Collect, &devices);
#pragma GCC diagnostic pop
  // A back end also lists its bare scheme ("socket", "lpd") as a device one types an address for.
  std::erase_if(devices, [](const FoundDevice& d) { return d.uri.find(':') == std::string::npos; });
  if (status > IPP_STATUS_OK_CONFLICTING) {
    if (Refused(status)) return Fail("the print server does not let this service list devices: " + LastError(""));
    return Fail("the print server could not list devices: " + LastError(ippErrorString(status)));
  }
  return devices;
}

Result<std::vector<QueueDevice>> ReadQueueDevices() {
  auto http = Connect(30.0);
  if (!http) return std::unexpected(http.error());
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const kWanted[] = {"printer-name", "device-uri", "printer-info", "printer-make-and-model"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kWanted);
  Ipp response(cupsDoRequest(http->get(), request, "/"));
  std::vector<QueueDevice> queues;
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return queues;
  if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
    return Fail("the print server could not list its printers: " + LastError("no answer"));
  QueueDevice current;
  ForEachGroup(
      response.get(), IPP_TAG_ZERO,
      [&](std::string_view name, ipp_attribute_t* a) {
        if (name == "printer-name") current.name = Text(ippGetString(a, 0, nullptr));
        if (name == "device-uri") current.uri = Text(ippGetString(a, 0, nullptr));
        if (name == "printer-info") current.info = Text(ippGetString(a, 0, nullptr));
        if (name == "printer-make-and-model") current.makeModel = Text(ippGetString(a, 0, nullptr));
      },
      [&] {
        if (!current.name.empty()) queues.push_back(std::move(current));
        current = {};
      });
  return queues;
}

AddResult AddRawQueue(const std::string& name, const std::string& uri, const std::string& description) {
  if (!ValidQueueName(name))
    return {AddFailure::kSpoolerRefused, "\"" + name + "\" cannot name a printer: use letters, digits and _"};
  if (auto queues = ReadQueueDevices()) {
    for (const QueueDevice& q : *queues) {
      if (SameName(q.name, name)) return {AddFailure::kNameTaken, "a printer named " + q.name + " exists already"};
    }
  } else {
    return {AddFailure::kSpoolerRefused, queues.error().message};
  }
  auto http = Connect(30.0);
  if (!http) return {AddFailure::kSpoolerRefused, http.error().message};
  char printerUri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, printerUri, sizeof printerUri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", name.c_str());
  // No driver and no PPD: a RAW queue, which passes each job to the device as it came.
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
               description.empty() ? name.c_str() : description.c_str());
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-shared", 0);
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  Ipp response(cupsDoRequest(http->get(), request, "/admin/"));
  const ipp_status_t status = cupsLastError();
  if (Refused(status)) {
    return {AddFailure::kNotAllowed, "the print server does not let this service add printers (" +
                                         LastError(ippErrorString(status)) + "). " + HowToAllowAdding()};
  }
  if (!response || status > IPP_STATUS_OK_CONFLICTING)
    return {AddFailure::kSpoolerRefused, "the print server refused the printer: " + LastError(ippErrorString(status))};
  return {};
}

std::string HowToAllowAdding() {
  return "Allow it by adding the service's user to the lpadmin group (sudo adduser tarnwell lpadmin, then restart "
         "the service), or add the printer as an administrator with: sudo lpadmin -p NAME -E -v URI";
}

}  // namespace tw::printer

#endif  // !_WIN32
