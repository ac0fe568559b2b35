// The spooler on Linux and macOS: CUPS. Each open printer has its own connection to the
// scheduler (a connection shared between threads hangs), with timeouts so that a scheduler that
// stops answering fails the print instead of blocking it for minutes. A document is one RAW job.
#ifndef _WIN32

#include <cups/cups.h>
#include <fmt/format.h>

#include "printer/spooler.h"

namespace tw::printer {
namespace {

constexpr int kConnectTimeoutMs = 10'000;
constexpr double kIoTimeoutSeconds = 30.0;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

// The scheduler's own words for the last failed request of this thread.
Error LastCupsError(std::string_view fallback) {
  const char* text = cupsLastErrorString();
  if (text && *text) return Error(text);
  return Error(std::string(fallback));
}

int GiveUp(http_t*, void*) { return 0; }  // a timeout ends the request instead of waiting again

Result<Connection> Connect() {
  const char* server = cupsServer();
  Connection http(httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr));
  // The library keeps no reliable reason for a failed connect (errno is clobbered by its clean-up).
  if (!http) {
    if (server[0] == '/') return Fail(fmt::format("cannot connect to the print server at {}", server));
    return Fail(fmt::format("cannot connect to the print server at {}:{}", server, ippPort()));
  }
  httpSetTimeout(http.get(), kIoTimeoutSeconds, GiveUp, nullptr);
  return http;
}

class CupsHandle : public SpoolerHandle {
 public:
  CupsHandle(Connection http, std::string queue) : http_(std::move(http)), queue_(std::move(queue)) {}

  Result<void> StartDocument(std::string_view name, std::string_view datatype) override {
    if (!http_) return Fail("printer is closed");
    if (job_ != 0) return Fail("a document is already started");
    const char* format = nullptr;
    if (datatype == "RAW") format = CUPS_FORMAT_RAW;
    if (!format) return Fail(fmt::format("unsupported data type \"{}\"", datatype));
    std::string title(name);
    int job = cupsCreateJob(http_.get(), queue_.c_str(), title.c_str(), 0, nullptr);
    if (job == 0) return std::unexpected(LastCupsError("the print server refused the job"));
    if (cupsStartDocument(http_.get(), queue_.c_str(), job, title.c_str(), format, 1) != HTTP_STATUS_CONTINUE) {
      Error err = LastCupsError("the print server refused the document");
      // A job without its document would sit held on the queue for ever.
      cupsCancelJob2(http_.get(), queue_.c_str(), job, 0);
      return std::unexpected(err);
    }
    job_ = job;
    return {};
  }

  Result<void> StartPage() override {
    if (job_ == 0) return Fail("no document is started");
    if (inPage_) return Fail("a page is already started");
    inPage_ = true;
    return {};
  }

  Result<size_t> Write(std::string_view bytes) override {
    if (job_ == 0) return Fail("no document is started");
    if (bytes.empty()) return size_t{0};
    if (cupsWriteRequestData(http_.get(), bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
      writeFailed_ = true;
      return std::unexpected(LastCupsError("writing to the print server failed"));
    }
    return bytes.size();
  }

  Result<void> EndPage() override {
    if (!inPage_) return Fail("no page is started");
    inPage_ = false;
    return {};
  }

  // The scheduler decides about the job only here, when the whole document has arrived.
  Result<void> EndDocument() override {
    if (job_ == 0) return Fail("no document is started");
    job_ = 0;
    inPage_ = false;
    ipp_status_t status = cupsFinishDocument(http_.get(), queue_.c_str());
    if (status > IPP_STATUS_OK_CONFLICTING) return std::unexpected(LastCupsError("the print server refused the document"));
    if (writeFailed_) return Fail("the document was not sent completely");
    return {};
  }

  Result<void> Close() override {
    if (!http_) return Fail("printer is closed");
    http_.reset();  // a document still open is abandoned with its connection
    return {};
  }

 private:
  Connection http_;
  std::string queue_;
  int job_ = 0;
  bool inPage_ = false;
  bool writeFailed_ = false;
};

class CupsSpooler : public Spooler {
 public:
  Result<std::unique_ptr<SpoolerHandle>> Open(std::string_view name) override {
    std::string wanted(name);
    if (wanted.empty() || wanted.find('\0') != std::string::npos) return Fail("invalid argument");
    auto http = Connect();
    if (!http) return std::unexpected(http.error());
    // Ask now, so that an unknown queue fails here and not later at the first job.
    std::unique_ptr<cups_dest_t, DestFree> dest(cupsGetNamedDest(http->get(), wanted.c_str(), nullptr));
    if (!dest) return std::unexpected(LastCupsError("The printer or class does not exist."));
    return std::make_unique<CupsHandle>(std::move(*http), dest->name);
  }

  Result<std::vector<std::string>> ReadNames() override {
    auto http = Connect();
    if (!http) return std::unexpected(http.error());
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(http->get(), &dests);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      if (!dests[i].instance) names.emplace_back(dests[i].name);  // instances share their queue's name
    }
    cupsFreeDests(count, dests);
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
      return std::unexpected(LastCupsError("the print server did not list its printers"));
    }
    return names;
  }
};

}  // namespace

std::shared_ptr<Spooler> PlatformSpooler() {
  static const std::shared_ptr<Spooler> spooler = std::make_shared<CupsSpooler>();
  return spooler;
}

}  // namespace tw::printer

#endif  // !_WIN32
