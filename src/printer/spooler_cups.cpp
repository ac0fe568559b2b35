// The spooler on Linux and macOS: CUPS. Each open printer has its own connection to the
// scheduler (a connection shared between threads hangs), with timeouts so that a scheduler that
// stops answering fails the print instead of blocking it for minutes. A document is one RAW job:
// two IPP requests, Create-Job and Send-Document, sent on the handle's connection without the
// library's job helpers (which ask the scheduler twice more about the printer first), with each
// answer read in large pieces and parsed from memory (the library reads an answer a few bytes at
// a time, each read after a poll).
#ifndef _WIN32

#include "printer/spooler_cups.h"

#include <cups/cups.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "printer/cups_handles.h"
#include "printer/job_events_cups.h"

namespace tw::printer {
namespace {

// Why the last request of this thread on `http` failed: the scheduler's IPP status text when it
// answered, else what became of the connection. The library words a broken connection as an
// internal error with the text of an errno that is often 0 ("Success"): that is never a reason.
Error LastCupsError(http_t* http, std::string_view fallback) {
  int err = http ? httpError(http) : 0;
  if (err == ETIMEDOUT || err == EAGAIN) return Error("timed out waiting for the print server");
  const std::string_view text = cupsLastErrorString() ? cupsLastErrorString() : "";
  const bool failed = cupsLastError() > IPP_STATUS_OK_CONFLICTING;
  if (failed && cupsLastError() != IPP_STATUS_ERROR_INTERNAL && !text.empty()) return Error(std::string(text));
  if (err != 0) return Error(fmt::format("connection to the print server lost: {}", std::strerror(err)));
  if (failed && !text.empty() && text != "Success") return Error(std::string(text));
  if (failed) return Error("connection to the print server lost");
  return Error(std::string(fallback));
}

int GiveUp(http_t*, void*) { return 0; }  // a timeout ends the request instead of waiting again

std::string QueueUri(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  return uri;
}

Result<Connection> Connect(const CupsTimeouts& timeouts) {
  const char* server = cupsServer();
  Connection http(httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                               static_cast<int>(timeouts.connect.count()), nullptr));
  // The library keeps no reliable reason for a failed connect (errno is clobbered by its clean-up).
  if (!http) {
    if (server[0] == '/') return Fail(fmt::format("cannot connect to the print server at {}", server));
    return Fail(fmt::format("cannot connect to the print server at {}:{}", server, ippPort()));
  }
  httpSetTimeout(http.get(), std::chrono::duration<double>(timeouts.io).count(), GiveUp, nullptr);
  return http;
}

// An IPP message in memory, for ippReadIO and ippWriteIO.
struct Bytes {
  std::string data;
  size_t at = 0;
};

ssize_t ReadBytes(void* from, ipp_uchar_t* buffer, size_t length) {
  auto* in = static_cast<Bytes*>(from);
  size_t n = std::min(length, in->data.size() - in->at);
  std::memcpy(buffer, in->data.data() + in->at, n);
  in->at += n;
  return static_cast<ssize_t>(n);
}

ssize_t WriteBytes(void* to, ipp_uchar_t* buffer, size_t length) {
  static_cast<Bytes*>(to)->data.append(reinterpret_cast<const char*>(buffer), length);
  return static_cast<ssize_t>(length);
}

// Why a request answered by the scheduler failed: its status-message, else the status's own name.
Error IppFailure(ipp_t* response, std::string_view fallback) {
  ipp_attribute_t* text = ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
  const char* message = text ? ippGetString(text, 0, nullptr) : nullptr;
  if (message && *message) return Error(message);
  ipp_status_t status = ippGetStatusCode(response);
  if (status == IPP_STATUS_ERROR_INTERNAL || status == IPP_STATUS_OK) return Error(std::string(fallback));
  return Error(ippErrorString(status));
}

// What became of the connection when no answer came.
Error TransportFailure(http_t* http) {
  int err = httpError(http);
  if (err == ETIMEDOUT || err == EAGAIN) return Error("timed out waiting for the print server");
  if (err != 0) return Error(fmt::format("connection to the print server lost: {}", std::strerror(err)));
  return Error("connection to the print server lost");
}

// Reads the answer to the request just sent on `http`, whole, in large reads, and parses it from
// memory. A scheduler that answered with an IPP error gives that error. HTTP 401 gives nullptr:
// the caller lets the library authenticate and ask again.
Result<Ipp> ReadAnswer(http_t* http, std::string_view fallback) {
  http_status_t status;
  do {
    status = httpUpdate(http);
  } while (status == HTTP_STATUS_CONTINUE);
  if (status == HTTP_STATUS_ERROR) return std::unexpected(TransportFailure(http));
  Bytes body;
  char chunk[16384];
  for (;;) {
    ssize_t n = httpRead2(http, chunk, sizeof chunk);
    if (n < 0) return std::unexpected(TransportFailure(http));
    if (n == 0) break;
    body.data.append(chunk, static_cast<size_t>(n));
  }
  if (status == HTTP_STATUS_UNAUTHORIZED) return Ipp();
  if (status != HTTP_STATUS_OK) return Fail(fmt::format("the print server answered {}", httpStatus(status)));
  Ipp response(ippNew());
  if (ippReadIO(&body, ReadBytes, 1, nullptr, response.get()) != IPP_STATE_DATA)
    return Fail("the print server's answer could not be read");
  if (ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
    return std::unexpected(IppFailure(response.get(), fallback));
  return response;
}

// One IPP request without a document, sent in one write with its length (no "Expect: 100-continue"
// round trip) and answered through ReadAnswer. Where the scheduler wants the user authenticated,
// the library's own request does it and asks again. `make` builds the request; it may run twice.
template <typename Make>
Result<Ipp> Exchange(http_t* http, const char* resource, Make make, std::string_view fallback) {
  Bytes request;
  {
    Ipp ipp(make());
    ippSetState(ipp.get(), IPP_STATE_IDLE);
    if (ippWriteIO(&request, WriteBytes, 1, nullptr, ipp.get()) != IPP_STATE_DATA)
      return Fail("the request could not be written");
  }
  httpClearFields(http);
  httpSetExpect(http, static_cast<http_status_t>(0));  // the library's Send-Document leaves it set
  httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
  httpSetLength(http, request.data.size());
  if (httpPost(http, resource) != 0) {
    // A connection the scheduler closed while idle is opened again once.
    if (httpReconnect2(http, 0, nullptr) != 0 || httpPost(http, resource) != 0)
      return std::unexpected(TransportFailure(http));
  }
  if (httpWrite2(http, request.data.data(), request.data.size()) < 0 || httpFlushWrite(http) < 0)
    return std::unexpected(TransportFailure(http));
  auto answer = ReadAnswer(http, fallback);
  if (!answer || *answer) return answer;
  Ipp response(cupsDoRequest(http, make(), resource));
  if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) return std::unexpected(LastCupsError(http, fallback));
  return response;
}

class CupsHandle : public SpoolerHandle {
 public:
  CupsHandle(Connection http, std::string queue, CupsTimeouts timeouts)
      : http_(std::move(http)), queue_(std::move(queue)), uri_(QueueUri(queue_)), timeouts_(timeouts) {}

  Result<JobId> StartDocument(std::string_view name, std::string_view datatype) override {
    if (!http_) return Fail("printer is closed");
    if (job_ != 0) return Fail("a document is already started");
    const char* format = nullptr;
    if (datatype == "RAW") format = CUPS_FORMAT_RAW;
    if (!format) return Fail(fmt::format("unsupported data type \"{}\"", datatype));
    std::string title(name);
    std::string resource = "/printers/" + queue_;
    auto created = Exchange(
        http_.get(), resource.c_str(),
        [&] {
          ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
          ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_.c_str());
          ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
          ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
          return request;
        },
        "the print server refused the job");
    if (!created) return std::unexpected(created.error());
    ipp_attribute_t* id = ippFindAttribute(created->get(), "job-id", IPP_TAG_INTEGER);
    int job = id ? ippGetInteger(id, 0) : 0;
    if (job <= 0) return Fail("the print server refused the job");
    // The library's Send-Document takes care of authentication, where the scheduler asks for it.
    if (cupsStartDocument(http_.get(), queue_.c_str(), job, title.c_str(), format, 1) != HTTP_STATUS_CONTINUE) {
      Error err = LastCupsError(http_.get(), "the print server refused the document");
      // A job without its document would sit held on the queue for ever.
      cupsCancelJob2(http_.get(), queue_.c_str(), job, 0);
      return std::unexpected(err);
    }
    job_ = job;
    return JobId{job};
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
      return std::unexpected(LastCupsError(http_.get(), "writing to the print server failed"));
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
    if (writeFailed_) {
      if (cupsFinishDocument(http_.get(), queue_.c_str()) > IPP_STATUS_OK_CONFLICTING)
        return std::unexpected(LastCupsError(http_.get(), "the print server refused the document"));
      return Fail("the document was not sent completely");
    }
    // The end of the chunked document, then its answer, read as a whole.
    if (httpWrite2(http_.get(), "", 0) < 0) return std::unexpected(TransportFailure(http_.get()));
    auto answer = ReadAnswer(http_.get(), "the print server refused the document");
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return Fail("the print server refused the document: Unauthorized");
    return {};
  }

  // The connection is in the middle of sending the document, so the cancel goes over a new one;
  // dropping the old one first ends the upload.
  Result<void> CancelDocument() override {
    if (job_ == 0) return {};
    int job = std::exchange(job_, 0);
    inPage_ = false;
    http_.reset();
    cancelled_ = true;
    auto http = Connect(timeouts_);
    if (!http) return std::unexpected(http.error());
    if (!cupsCancelJob2(http->get(), queue_.c_str(), job, 0)) {
      return std::unexpected(LastCupsError(http->get(), "the print server did not cancel the job"));
    }
    return {};
  }

  Result<void> Close() override {
    if (!http_ && std::exchange(cancelled_, false)) return {};
    if (!http_) return Fail("printer is closed");
    http_.reset();  // a document still open is abandoned with its connection
    return {};
  }

 private:
  Connection http_;
  std::string queue_;
  std::string uri_;
  CupsTimeouts timeouts_;
  int job_ = 0;
  bool cancelled_ = false;  // the cancel took the connection with it
  bool inPage_ = false;
  bool writeFailed_ = false;
};

// Asks the scheduler about one queue on our own connection (the library's lookup helpers fall back
// to connections of their own, without our timeouts). Returns the queue's own name.
Result<std::string> LookUpQueue(http_t* http, const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  Ipp response(cupsDoRequest(http, request, "/"));  // takes the request
  if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    return std::unexpected(LastCupsError(http, "The printer or class does not exist."));
  }
  ipp_attribute_t* attr = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME);
  const char* queue = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return std::string(queue ? queue : name);
}

// The text of a text attribute, "" when absent.
std::string Text(ipp_attribute_t* attr) {
  const char* text = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return text ? text : "";
}

class CupsSpooler : public Spooler {
 public:
  explicit CupsSpooler(CupsTimeouts timeouts) : timeouts_(timeouts) {}

  Result<std::unique_ptr<SpoolerHandle>> Open(std::string_view name) override {
    std::string wanted(name);
    if (wanted.empty() || wanted.find('\0') != std::string::npos) return Fail("invalid argument");
    auto http = Connect(timeouts_);
    if (!http) return std::unexpected(http.error());
    std::string key = std::string(cupsServer()) + '\n' + wanted;
    // Before any job of ours can end, so that its end can be told once the scheduler forgot it.
    if (auto queue = Remembered(key)) {
      if (followEnds_) events_.Subscribe(http->get(), wanted);
      return std::make_unique<CupsHandle>(std::move(*http), std::move(*queue), timeouts_);
    }
    // Ask now, so that an unknown queue fails here and not later at the first job.
    auto queue = LookUpQueue(http->get(), wanted);
    if (!queue) return std::unexpected(queue.error());
    Remember(key, *queue);
    if (followEnds_) events_.Subscribe(http->get(), wanted);
    return std::make_unique<CupsHandle>(std::move(*http), std::move(*queue), timeouts_);
  }

  Result<std::vector<std::string>> ReadNames() override {
    auto http = Connect(timeouts_);
    if (!http) return std::unexpected(http.error());
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Ipp response(cupsDoRequest(http->get(), request, "/"));
    std::vector<std::string> names;
    // A scheduler without queues answers "not found": that is an empty list, not a failure.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return names;
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
      return std::unexpected(LastCupsError(http->get(), "the print server did not list its printers"));
    }
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
      const char* attrName = ippGetName(a);
      if (attrName && std::string_view(attrName) == "printer-name" && ippGetValueTag(a) == IPP_TAG_NAME) {
        names.emplace_back(ippGetString(a, 0, nullptr));
      }
    }
    return names;
  }

  void FollowJobEnds() override { followEnds_ = true; }

  Result<JobStatus> ReadJob(std::string_view printer, JobId id) override {
    auto http = Connect(timeouts_);
    if (!http) return std::unexpected(http.error());
    // Asking about a job is following it: the subscription stays while jobs are followed.
    const std::string queue(printer);
    events_.Subscribe(http->get(), queue);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%lld",
                     static_cast<long long>(id));
    static const char* const kWanted[] = {"job-state", "job-state-reasons", "job-printer-state-message",
                                          "time-at-creation", "time-at-completed"};
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", std::size(kWanted), nullptr,
                  kWanted);
    Ipp response(cupsDoRequest(http->get(), request, "/"));
    // A scheduler that keeps no job history (PreserveJobHistory No) forgets a job as soon as it
    // ended, and any scheduler once it is purged: its notification says how it ended.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
      if (auto ended = events_.Ended(http->get(), queue, id)) return *ended;
      return JobStatus{"gone", {}, {}, {}, {}};
    }
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
      return std::unexpected(LastCupsError(http->get(), "the print server did not report the job"));
    }
    JobStatus job;
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    job.state = JobStateWord(state ? ippGetInteger(state, 0) : IPP_JSTATE_PENDING);
    job.reasons = Keywords(ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD));
    job.message = Text(ippFindAttribute(response.get(), "job-printer-state-message", IPP_TAG_TEXT));
    // A time of 0 (or the out-of-band "no value") means not yet.
    auto time = [&](const char* name) -> std::optional<std::int64_t> {
      ipp_attribute_t* a = ippFindAttribute(response.get(), name, IPP_TAG_INTEGER);
      if (!a || ippGetInteger(a, 0) <= 0) return std::nullopt;
      return ippGetInteger(a, 0);
    };
    job.created = time("time-at-creation");
    job.completed = time("time-at-completed");
    return job;
  }

  Result<void> CancelJob(std::string_view, JobId id) override {
    auto http = Connect(timeouts_);
    if (!http) return std::unexpected(http.error());
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%lld",
                     static_cast<long long>(id));
    auto cancelled = Exchange(
        http->get(), "/jobs/",
        [&] {
          ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
          ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
          ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
          return request;
        },
        "the print server did not cancel the job");
    if (!cancelled) return std::unexpected(cancelled.error());
    return {};
  }

  Result<std::vector<PrinterStatus>> ReadPrinters() override {
    auto http = Connect(timeouts_);
    if (!http) return std::unexpected(http.error());
    static const char* const kWanted[] = {"printer-name",
                                          "printer-state",
                                          "printer-state-reasons",
                                          "printer-state-message",
                                          "printer-is-accepting-jobs",
                                          "queued-job-count",
                                          "printer-type"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", std::size(kWanted), nullptr,
                  kWanted);
    Ipp response(cupsDoRequest(http->get(), request, "/"));
    std::vector<PrinterStatus> printers;
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return printers;
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
      return std::unexpected(LastCupsError(http->get(), "the print server did not list its printers"));
    }
    PrinterStatus current;
    auto finish = [&] {
      if (!current.name.empty()) printers.push_back(std::move(current));
      current = PrinterStatus{};
    };
    auto take = [&](std::string_view name, ipp_attribute_t* a) {
      if (name == "printer-name") {
        const char* text = ippGetString(a, 0, nullptr);
        current.name = text ? text : "";
      } else if (name == "printer-state") {
        int state = ippGetInteger(a, 0);
        current.state = state == IPP_PSTATE_STOPPED ? "stopped" : state == IPP_PSTATE_PROCESSING ? "printing" : "idle";
      } else if (name == "printer-state-reasons") {
        current.reasons = Keywords(a);
      } else if (name == "printer-state-message") {
        current.message = Text(a);
      } else if (name == "printer-is-accepting-jobs") {
        current.accepting = ippGetBoolean(a, 0) != 0;
      } else if (name == "queued-job-count") {
        current.jobs = ippGetInteger(a, 0);
      } else if (name == "printer-type") {
        current.isDefault = (ippGetInteger(a, 0) & CUPS_PRINTER_DEFAULT) != 0;
      }
    };
    // Each printer is one group of attributes.
    ForEachGroup(response.get(), IPP_TAG_PRINTER, take, finish);
    return printers;
  }

 private:
  // The scheduler's answer about a queue holds for a short while: a burst of labels asks once.
  // A queue deleted in that time fails at Create-Job instead of at Open, with the same reason.
  static constexpr std::chrono::seconds kKnownFor{5};
  static constexpr size_t kMostKnown = 256;
  struct Known {
    std::string queue;
    std::chrono::steady_clock::time_point until;
  };

  std::optional<std::string> Remembered(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = known_.find(key);
    if (it == known_.end()) return std::nullopt;
    if (std::chrono::steady_clock::now() >= it->second.until) {
      known_.erase(it);
      return std::nullopt;
    }
    return it->second.queue;
  }

  void Remember(const std::string& key, const std::string& queue) {
    std::lock_guard lock(mu_);
    if (known_.size() >= kMostKnown) known_.clear();
    known_[key] = Known{queue, std::chrono::steady_clock::now() + kKnownFor};
  }

  CupsTimeouts timeouts_;
  CupsJobEvents events_;
  std::atomic<bool> followEnds_{false};
  std::mutex mu_;
  std::map<std::string, Known> known_;  // by server and the name asked for; guarded by mu_
};

}  // namespace

std::shared_ptr<Spooler> MakeCupsSpooler(CupsTimeouts timeouts) { return std::make_shared<CupsSpooler>(timeouts); }

std::shared_ptr<Spooler> PlatformSpooler() {
  static const std::shared_ptr<Spooler> spooler = MakeCupsSpooler({});
  return spooler;
}

}  // namespace tw::printer

#endif  // !_WIN32
