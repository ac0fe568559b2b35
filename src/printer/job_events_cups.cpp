#ifndef _WIN32

#include "printer/job_events_cups.h"

#include <string_view>

#include "printer/cups_handles.h"

namespace tw::printer {
namespace {

// A subscription is leased for ten minutes and replaced after five while jobs are printed or
// followed; a scheduler that refused one is asked again after a minute.
constexpr int kLeaseSeconds = 600;
constexpr auto kRenewAfter = std::chrono::minutes(5);
constexpr auto kRetryAfter = std::chrono::minutes(1);
constexpr size_t kKeptSubscriptions = 2;
// Job ends remembered per scheduler.
constexpr size_t kKeptEnds = 10'000;

// The scheduler as a whole, where notifications are fetched.
constexpr const char* kSchedulerUri = "ipp://localhost/";

std::string Key(const std::string& printer) { return std::string(cupsServer()) + '\n' + printer; }

// A subscription to the job ends of queue `printer`, or of the whole scheduler for "".
std::optional<int> CreateSubscription(http_t* http, const std::string& printer) {
  char uri[HTTP_MAX_URI];
  if (printer.empty()) {
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/");
  } else {
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     printer.c_str());
  }
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
  ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-completed");
  ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", kLeaseSeconds);
  Ipp response(cupsDoRequest(http, request, "/"));
  if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) return std::nullopt;
  ipp_attribute_t* id = ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER);
  if (!id || ippGetInteger(id, 0) <= 0) return std::nullopt;
  return ippGetInteger(id, 0);
}

}  // namespace

std::string JobStateWord(int state) {
  static constexpr std::string_view kWords[] = {"pending",  "held",    "processing", "stopped",
                                                "canceled", "aborted", "completed"};
  if (state < IPP_JSTATE_PENDING || state > IPP_JSTATE_COMPLETED) return "pending";
  return std::string(kWords[state - IPP_JSTATE_PENDING]);
}

void CupsJobEvents::Subscribe(http_t* http, const std::string& printer) {
  std::lock_guard lock(mu_);
  SubscribeTo(http, printer);
  // A job that ends before it ever started (cancelled while its queue was stopped) has no
  // printer yet, and the scheduler tells only subscriptions without one of its end.
  SubscribeTo(http, "");
}

void CupsJobEvents::SubscribeTo(http_t* http, const std::string& printer) {
  const auto now = std::chrono::steady_clock::now();
  Server& server = byQueue_[Key(printer)];
  if (now < server.renewAt) return;
  server.renewAt = now + kRetryAfter;
  std::optional<int> id = CreateSubscription(http, printer);
  if (!id) return;
  server.subscriptions.push_back(Subscription{*id, 1});
  if (server.subscriptions.size() > kKeptSubscriptions) server.subscriptions.erase(server.subscriptions.begin());
  server.renewAt = now + kRenewAfter;
}

void CupsJobEvents::Fetch(http_t* http, Server& server) {
  if (server.subscriptions.empty()) return;
  std::vector<int> ids, next;
  for (const Subscription& s : server.subscriptions) {
    ids.push_back(s.id);
    next.push_back(s.next);
  }
  ipp_t* request = ippNewRequest(IPP_OP_GET_NOTIFICATIONS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, kSchedulerUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", static_cast<int>(ids.size()),
                 ids.data());
  ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", static_cast<int>(next.size()),
                 next.data());
  ippAddBoolean(request, IPP_TAG_OPERATION, "notify-wait", 0);
  Ipp response(cupsDoRequest(http, request, "/"));
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
    // The scheduler lost our subscriptions (it restarted without them): subscribe again.
    server.subscriptions.clear();
    server.renewAt = {};
    return;
  }
  if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) return;

  // Each notification is one group of attributes.
  int subscription = 0, sequence = 0;
  JobId job = 0;
  JobStatus current;
  auto finish = [&] {
    for (Subscription& s : server.subscriptions) {
      if (s.id == subscription && sequence >= s.next) s.next = sequence + 1;
    }
    if (job > 0 && !current.state.empty()) {
      if (server.ended.insert_or_assign(job, current).second) server.order.push_back(job);
      while (server.order.size() > kKeptEnds) {
        server.ended.erase(server.order.front());
        server.order.pop_front();
      }
    }
    subscription = sequence = 0;
    job = 0;
    current = JobStatus{};
  };
  auto take = [&](std::string_view name, ipp_attribute_t* a) {
    if (name == "notify-subscription-id") {
      subscription = ippGetInteger(a, 0);
    } else if (name == "notify-sequence-number") {
      sequence = ippGetInteger(a, 0);
    } else if (name == "notify-job-id") {
      job = ippGetInteger(a, 0);
    } else if (name == "job-state") {
      current.state = JobStateWord(ippGetInteger(a, 0));
    } else if (name == "job-state-reasons") {
      current.reasons = Keywords(a);
    } else if (name == "printer-up-time") {
      // The scheduler's clock at the notification, in Unix seconds.
      if (ippGetInteger(a, 0) > 0) current.completed = ippGetInteger(a, 0);
    }
  };
  ForEachGroup(response.get(), IPP_TAG_EVENT_NOTIFICATION, take, finish);
}

std::optional<JobStatus> CupsJobEvents::Ended(http_t* http, const std::string& printer, JobId id) {
  std::lock_guard lock(mu_);
  // The queue's own notifications first: the scheduler's hold every queue's and lose old ones sooner.
  for (const std::string& where : {printer, std::string()}) {
    auto it = byQueue_.find(Key(where));
    if (it == byQueue_.end()) continue;
    Server& server = it->second;
    if (auto known = server.ended.find(id); known == server.ended.end()) Fetch(http, server);
    if (auto known = server.ended.find(id); known != server.ended.end()) return known->second;
  }
  return std::nullopt;
}

}  // namespace tw::printer

#endif  // !_WIN32
