#ifndef _WIN32

#include "printer/job_events_cups.h"

#include <string_view>

#include "printer/cups_handles.h"

namespace tw::printer {
namespace {

// A subscription lives a day and is replaced an hour before it lapses; a scheduler that refused
// one is asked again after a minute. Leases end subscriptions of processes that are gone.
constexpr int kLeaseSeconds = 86'400;
constexpr auto kRenewAfter = std::chrono::hours(23);
constexpr auto kRetryAfter = std::chrono::minutes(1);
constexpr size_t kKeptSubscriptions = 2;

// Every queue of the scheduler.
constexpr const char* kSchedulerUri = "ipp://localhost/";

std::optional<int> CreateSubscription(http_t* http) {
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, kSchedulerUri);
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

void CupsJobEvents::Subscribe(http_t* http) {
  const std::string server = cupsServer();
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    auto it = byServer_.find(server);
    if (it != byServer_.end() && now < it->second.renewAt) return;
    // Whoever comes next waits for this attempt instead of making another.
    Subscriptions& subs = byServer_[server];
    subs.renewAt = now + kRetryAfter;
  }
  std::optional<int> id = CreateSubscription(http);
  std::lock_guard lock(mu_);
  Subscriptions& subs = byServer_[server];
  if (!id) return;
  subs.ids.push_back(*id);
  if (subs.ids.size() > kKeptSubscriptions) subs.ids.erase(subs.ids.begin());
  subs.renewAt = now + kRenewAfter;
}

std::optional<JobStatus> CupsJobEvents::Ended(http_t* http, JobId id) {
  std::vector<int> ids;
  {
    std::lock_guard lock(mu_);
    if (auto it = byServer_.find(cupsServer()); it != byServer_.end()) ids = it->second.ids;
  }
  if (ids.empty()) return std::nullopt;
  ipp_t* request = ippNewRequest(IPP_OP_GET_NOTIFICATIONS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, kSchedulerUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", static_cast<int>(ids.size()),
                 ids.data());
  std::vector<int> fromFirst(ids.size(), 1);
  ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                 static_cast<int>(fromFirst.size()), fromFirst.data());
  ippAddBoolean(request, IPP_TAG_OPERATION, "notify-wait", 0);
  Ipp response(cupsDoRequest(http, request, "/"));
  if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) return std::nullopt;

  // Each notification is one group of attributes; groups are separated by an attribute without
  // name. The last one about the job wins (two subscriptions may both hold it).
  std::optional<JobStatus> found;
  JobId job = 0;
  JobStatus current;
  std::optional<std::int64_t> at;
  auto finish = [&] {
    if (job == id && !current.state.empty()) {
      current.completed = at;
      found = current;
    }
    job = 0;
    current = JobStatus{};
    at.reset();
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
    const char* attrName = ippGetName(a);
    if (!attrName) {
      finish();
      continue;
    }
    if (ippGetGroupTag(a) != IPP_TAG_EVENT_NOTIFICATION) continue;
    std::string_view name(attrName);
    if (name == "notify-job-id") {
      job = ippGetInteger(a, 0);
    } else if (name == "job-state") {
      current.state = JobStateWord(ippGetInteger(a, 0));
    } else if (name == "job-state-reasons") {
      for (int i = 0; i < ippGetCount(a); ++i) {
        const char* word = ippGetString(a, i, nullptr);
        if (word && std::string_view(word) != "none") current.reasons.emplace_back(word);
      }
    } else if (name == "printer-up-time") {
      // The scheduler's clock at the notification, in Unix seconds.
      if (ippGetInteger(a, 0) > 0) at = ippGetInteger(a, 0);
    }
  }
  finish();
  return found;
}

}  // namespace tw::printer

#endif  // !_WIN32
