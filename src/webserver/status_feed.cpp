#include "webserver/status_feed.h"

#include <utility>
#include <vector>

#include "util/local_time.h"
#include "webserver/print_status.h"
#include "webserver/recent_jobs.h"
#include "webserver/site.h"

namespace tw::webserver {
namespace {

// Printers are kept watched this far ahead, renewed with every reading: a printer's own problems
// reach subscribers within the watcher's pace, and watching ends soon after the last one leaves.
constexpr auto kWatchAhead = std::chrono::seconds(10);
// The first reading waits for printers' answers as "/status" does; later ones take what the
// watcher has, so one slow printer can't slow the feed.
constexpr auto kFirstDeviceWait = std::chrono::milliseconds(1000);
// The recent jobs whose confirmation by their printer is followed for subscribers.
constexpr size_t kConfirmingJobs = 50;

bool Confirmed(std::string_view state) { return state == "printed" || state == "unconfirmed"; }

// The record with what changes at every reading (when a printer was last asked) and what is
// not the printers' state (the count of labels printed) left out.
std::string Fingerprint(const Site& site, Result<std::vector<PrinterView>> printers) {
  if (printers) {
    for (auto& view : *printers) {
      if (view.device) view.device->checked = {};
    }
  }
  return StatusJSON(printers, site.config.Printer(), 0);
}

StatusReading Read(Site& site, std::chrono::milliseconds deviceWait) {
  return ReadStatus(site, std::chrono::steady_clock::now() + kWatchAhead, deviceWait);
}

}  // namespace

StatusFeed::Viewer::~Viewer() {
  if (feed_ != nullptr) feed_->Leave();
}

StatusFeed::~StatusFeed() {
  {
    std::lock_guard lock(mu_);
    ++generation_;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

StatusFeed::Viewer StatusFeed::Join(Site& site) {
  std::unique_lock lock(mu_);
  if (viewers_++ > 0) return Viewer(*this);
  std::uint64_t generation = ++generation_;
  // The thread of an earlier start ends at its next look at the generation.
  std::thread earlier = std::move(thread_);
  StatusReading reading = Read(site, kFirstDeviceWait);
  latest_ = std::move(reading.json);
  fingerprint_ = Fingerprint(site, std::move(reading.printers));
  thread_ = std::thread([this, &site, generation] { Run(site, generation); });
  lock.unlock();
  wake_.notify_all();
  if (earlier.joinable()) earlier.join();
  return Viewer(*this);
}

std::string StatusFeed::Latest() const {
  std::lock_guard lock(mu_);
  return latest_;
}

void StatusFeed::Leave() {
  {
    std::lock_guard lock(mu_);
    --viewers_;
  }
  wake_.notify_all();
}

void StatusFeed::Run(Site& site, std::uint64_t generation) {
  std::unique_lock lock(mu_);
  auto over = [&] { return generation_ != generation || viewers_ == 0; };
  while (!over()) {
    if (wake_.wait_for(lock, kReadEvery, over)) break;
    lock.unlock();
    StatusReading reading = Read(site, std::chrono::milliseconds(0));
    std::string fingerprint = Fingerprint(site, std::move(reading.printers));
    lock.lock();
    if (generation_ != generation) break;
    latest_ = reading.json;
    if (fingerprint != fingerprint_) {
      fingerprint_ = std::move(fingerprint);
      site.events.Publish("status", std::move(reading.json));
    }
    lock.unlock();
    PublishConfirmations(site);
    lock.lock();
  }
}

void StatusFeed::PublishConfirmations(Site& site) {
  std::map<std::string, std::string> still;
  for (const JobRecord& record : site.jobs.Recent(kConfirmingJobs)) {
    if (record.status.state != "completed" || !site.devices.Watched(record.printer)) continue;
    auto known = confirming_.find(record.id);
    if (known != confirming_.end() && Confirmed(known->second)) {
      still.insert(*known);
      continue;
    }
    std::string shown;
    std::string json = ListedJobJSON(site, record, std::chrono::milliseconds(0), &shown);
    // At first sight the printer may have confirmed the job since its completion was published;
    // jobs confirmed long ago are no news to a subscriber who just came.
    const bool fresh = record.status.completed && util::UnixNow() - *record.status.completed < 10;
    const bool news = known == confirming_.end() ? !Confirmed(shown) || fresh : known->second != shown;
    if (news) site.events.Publish("job", std::move(json));
    still.emplace(record.id, std::move(shown));
  }
  confirming_ = std::move(still);
}

}  // namespace tw::webserver
