// "/events": the service's live events as a stream of server-sent events. A subscriber is sent
// the printers' status at once, then every `status` and `job` event as it happens, and a comment
// line every 15 s so that proxies and browsers keep a quiet stream open.

#include <chrono>
#include <string>
#include <string_view>

#include "httpd/body_stream.h"
#include "webserver/handlers.h"
#include "webserver/status_feed.h"

namespace tw::webserver {
namespace {

constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
// How often a quiet stream looks whether its client left or the server stops.
constexpr auto kLookEvery = std::chrono::milliseconds(250);

// One event in the stream's format: a `data:` line for each line of the record.
std::string EventText(std::string_view type, std::string_view data) {
  std::string out = "event: " + std::string(type) + "\n";
  while (true) {
    auto end = data.find('\n');
    out += "data: ";
    out += data.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  out += '\n';
  return out;
}

void SendEvents(Site& site, httpd::BodyStream& stream) {
  // Subscribed before the first record is read, so that no change after it is missed.
  EventHub::Subscription subscription = site.events.Subscribe();
  StatusFeed::Viewer viewer = site.statusFeed.Join(site);
  if (!stream.Write(EventText("status", site.statusFeed.Latest()))) return;
  auto keepAliveAt = std::chrono::steady_clock::now() + kKeepAliveEvery;
  while (!stream.Ended()) {
    std::string out;
    for (const Event& event : subscription.Next(kLookEvery)) out += EventText(event.type, event.data);
    auto now = std::chrono::steady_clock::now();
    if (out.empty() && now < keepAliveAt) continue;
    if (out.empty()) out = ": keep-alive\n\n";
    if (!stream.Write(out)) return;
    keepAliveAt = now + kKeepAliveEvery;
  }
}

}  // namespace

void liveEvents(Site& site, Request&, Reply& reply) {
  reply.SetStatus(200);
  reply.SetHeader("Content-Type", "text/event-stream");
  reply.SetHeader("Cache-Control", "no-cache");
  // Proxies that buffer replies (nginx) would hold the events back.
  reply.SetHeader("X-Accel-Buffering", "no");
  reply.StreamBody([&site](httpd::BodyStream& stream) { SendEvents(site, stream); });
}

}  // namespace tw::webserver
