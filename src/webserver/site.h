#pragma once
// Everything the web routes share, created once by start-up (or by a test) and handed to every
// handler. New web-service state is a field here, never a static.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "configuration/config.h"
#include "httpd/spool_budget.h"
#include "webserver/device_tracking.h"
#include "webserver/devices.h"
#include "webserver/events.h"
#include "webserver/flash.h"
#include "webserver/job_follower.h"
#include "webserver/job_records.h"
#include "webserver/kept_bytes.h"
#include "webserver/login_throttle.h"
#include "webserver/login_tokens.h"
#include "webserver/status_feed.h"

namespace tw::embed {
class FileTree;
}

namespace tw::webserver {

struct Site;
// Sends a job's record to "/events" subscribers (recent_jobs.h).
void PublishJob(Site& site, const JobRecord& record);

struct Site {
  Site(configuration::Config& config, const embed::FileTree& files) : config(config), files(files) {}
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  configuration::Config& config;
  // The pages, scripts and styles served and rendered.
  const embed::FileTree& files;
  // Labels printed since the service started.
  std::atomic<std::int64_t> labelsPrinted{0};
  // The jobs this service gave ids for.
  JobRecords jobs;
  // What "/events" subscribers are sent.
  EventHub events;
  // The bytes of recent jobs, for reprinting them.
  KeptBytes keptBytes;
  // Clients that have logged in, and failed logins per client; both listeners share them.
  LoginTokens tokens;
  LoginThrottle logins;
  // Signs the notices the pages show after a redirect (flash.h); new with every start.
  const std::string flashKey = NewFlashKey();
  // Finding and adding printers, with the last discovery kept for a minute.
  PrinterSetup printerSetup;
  // Runs when "/shutdown" is asked for, before the process ends (start-up sends the last
  // heartbeat from here).
  std::function<void()> onShutdown;
  // Room for the temporary files of request bodies in flight, shared by both listeners.
  std::shared_ptr<httpd::SpoolBudget> spool = std::make_shared<httpd::SpoolBudget>();
  // The label printers asked for their own status. Last: its threads stop before the rest goes.
  DeviceTracking devices{config};
  // Follows unfinished jobs at the spooler and announces each change as the job list shows it.
  // After `devices`, which that record asks: its thread stops first.
  JobFollower follower{jobs, [this](const JobRecord& record) { PublishJob(*this, record); }};
  // Reads the printers' state for "/events" subscribers while there are any. After `devices`:
  // its thread, which asks them, stops first.
  StatusFeed statusFeed;
};

}  // namespace tw::webserver
