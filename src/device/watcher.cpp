// The printers' workers: each sleeps until a caller wants a fresh record or its watch pace is
// due, asks, and files the answer under the watcher's one lock. Queries run outside the lock.
#include "device/watcher.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace tw::device {

struct Watcher::Printer {
  std::string queue;
  Address address;
  std::thread worker;
  bool stop = false;
  bool everAnswered = false;
  std::optional<DeviceStatus> shown;
  std::optional<Clock::time_point> lastAsked;    // when the last query ended: the record's age
  std::optional<Clock::time_point> lastStarted;  // when it began: the pace and the back-off count from here
  Clock::time_point notBefore{};                 // the back-off
  Clock::time_point watchUntil{};
  int silentInRow = 0;
  std::uint64_t requested = 0;  // callers' requests, counted
  std::uint64_t served = 0;     // the requests the last finished query covered
};

namespace {

std::string Key(const std::string& queue) {
  std::string key = queue;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// What a page shows changes: the time of the check alone is no change.
bool SameForPages(const std::optional<DeviceStatus>& a, const std::optional<DeviceStatus>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->answering == b->answering && a->errors == b->errors && a->warnings == b->warnings &&
         a->message == b->message && a->address == b->address;
}

}  // namespace

Watcher::Watcher(Options options) : options_(std::move(options)) {}

Watcher::~Watcher() {
  std::vector<std::shared_ptr<Printer>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, printer] : printers_) all.push_back(printer);
    printers_.clear();
  }
  for (auto& printer : all) Stop(printer);
}

void Watcher::Stop(const std::shared_ptr<Printer>& printer) {
  {
    std::lock_guard lock(mutex_);
    printer->stop = true;
  }
  changed_.notify_all();
  if (printer->worker.joinable()) printer->worker.join();
}

void Watcher::Track(const std::string& queue, const Address& address) {
  std::shared_ptr<Printer> old;
  {
    std::lock_guard lock(mutex_);
    auto it = printers_.find(Key(queue));
    if (it != printers_.end()) {
      if (it->second->address == address) return;
      old = it->second;
      printers_.erase(it);
    }
  }
  if (old) {
    Stop(old);
    if (options_.onChange && old->everAnswered) options_.onChange(old->queue, std::nullopt);
  }
  auto printer = std::make_shared<Printer>();
  printer->queue = queue;
  printer->address = address;
  std::lock_guard lock(mutex_);
  if (printers_.contains(Key(queue))) return;  // another caller tracked it meanwhile
  printers_[Key(queue)] = printer;
  printer->worker = std::thread([this, printer] { Run(printer); });
}

void Watcher::Forget(const std::string& queue) {
  std::shared_ptr<Printer> printer;
  {
    std::lock_guard lock(mutex_);
    auto it = printers_.find(Key(queue));
    if (it == printers_.end()) return;
    printer = it->second;
    printers_.erase(it);
  }
  Stop(printer);
  if (options_.onChange && printer->everAnswered) options_.onChange(printer->queue, std::nullopt);
}

std::vector<std::string> Watcher::Tracked() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> queues;
  for (const auto& [key, printer] : printers_) queues.push_back(printer->queue);
  return queues;
}

std::shared_ptr<Watcher::Printer> Watcher::Find(const std::string& queue) const {
  auto it = printers_.find(Key(queue));
  return it == printers_.end() ? nullptr : it->second;
}

std::optional<Address> Watcher::AddressOf(const std::string& queue) const {
  std::lock_guard lock(mutex_);
  auto printer = Find(queue);
  if (!printer) return std::nullopt;
  return printer->address;
}

std::optional<DeviceStatus> Watcher::Status(const std::string& queue, std::chrono::milliseconds wait) {
  return Request(queue, wait, true);
}

std::optional<DeviceStatus> Watcher::AskNow(const std::string& queue, std::chrono::milliseconds wait) {
  return Request(queue, wait, false);
}

std::optional<DeviceStatus> Watcher::Request(const std::string& queue, std::chrono::milliseconds wait,
                                             bool onlyWhenStale) {
  std::unique_lock lock(mutex_);
  auto printer = Find(queue);
  if (!printer) return std::nullopt;
  const auto now = Clock::now();
  // Silence is never fresh: the printer is asked again at the next request, so one that is back
  // is seen within one query instead of a query and the fresh span (the back-off still bounds it).
  const bool fresh = printer->lastAsked && now - *printer->lastAsked <= options_.fresh && printer->silentInRow == 0;
  // A printer in back-off is not asked now: the caller gets the last record at once.
  const bool backingOff = now < printer->notBefore;
  if (!(onlyWhenStale && fresh) && !backingOff) {
    const std::uint64_t ticket = ++printer->requested;
    changed_.notify_all();
    changed_.wait_until(lock, now + wait, [&] { return printer->served >= ticket || printer->stop; });
  }
  return printer->everAnswered ? printer->shown : std::nullopt;
}

void Watcher::WatchUntil(const std::string& queue, Clock::time_point until) {
  std::lock_guard lock(mutex_);
  auto printer = Find(queue);
  if (!printer || until <= printer->watchUntil) return;
  printer->watchUntil = until;
  changed_.notify_all();
}

void Watcher::Run(const std::shared_ptr<Printer>& printer) {
  std::unique_lock lock(mutex_);
  while (!printer->stop) {
    const auto now = Clock::now();
    const bool asked = printer->requested > printer->served;
    const bool watched = printer->watchUntil > now;
    const auto paceDue = printer->lastStarted ? *printer->lastStarted + options_.every : now;
    const bool due = asked || (watched && now >= paceDue);
    if (due && now >= printer->notBefore) {
      const std::uint64_t covers = printer->requested;
      const Address address = printer->address;
      const std::string queue = printer->queue;
      const auto before = printer->everAnswered ? printer->shown : std::nullopt;
      printer->lastStarted = now;
      lock.unlock();
      QueryResult result = options_.queryForTest ? options_.queryForTest(address, options_.limits)
                                                 : QueryDevice(address, options_.limits);
      const bool printing = result.outcome == QueryResult::Outcome::kRefused && options_.spoolerPrinting &&
                            options_.spoolerPrinting(queue);
      lock.lock();
      Apply(*printer, result, printing, Clock::now());
      printer->served = std::max(printer->served, covers);
      const auto after = printer->everAnswered ? printer->shown : std::nullopt;
      changed_.notify_all();
      if (options_.onChange && !SameForPages(before, after) && !printer->stop) {
        lock.unlock();
        options_.onChange(queue, after);
        lock.lock();
      }
      continue;
    }
    Clock::time_point wake = Clock::time_point::max();
    if (due)
      wake = printer->notBefore;
    else if (watched)
      wake = std::min(paceDue, printer->watchUntil);
    if (wake == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, wake);
    }
  }
}

void Watcher::Apply(Printer& printer, const QueryResult& result, bool spoolerPrinting, Clock::time_point now) {
  printer.lastAsked = now;
  if (result.outcome == QueryResult::Outcome::kAnswered && result.status) {
    printer.everAnswered = true;
    printer.silentInRow = 0;
    printer.notBefore = {};
    printer.shown = result.status;
    return;
  }
  // The printer is taking a job on its one connection: what the spooler says stands.
  if (result.outcome == QueryResult::Outcome::kRefused && spoolerPrinting) return;
  ++printer.silentInRow;
  if (printer.everAnswered) printer.shown = SilentStatus(printer.address, std::chrono::system_clock::now());
  if (printer.silentInRow >= options_.silentBeforeBackOff) {
    const auto started = printer.lastStarted.value_or(now);
    printer.notBefore = started + (printer.everAnswered ? options_.backOffAnswered : options_.backOffNeverAnswered);
  }
}

}  // namespace tw::device
