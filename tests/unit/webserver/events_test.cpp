// The event hub: every subscriber gets every event in order, a subscriber that falls behind
// loses the oldest and never holds up a publisher, and a subscription ends with its object.

#include "webserver/events.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tw::webserver {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Data(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.type + " " + e.data);
  return out;
}

TEST(EventHub, EverySubscriberGetsEveryEventInOrder) {
  EventHub hub;
  auto a = hub.Subscribe();
  auto b = hub.Subscribe();
  EXPECT_EQ(hub.Subscribers(), 2u);
  hub.Publish("status", "{\"n\":1}");
  hub.Publish("job", "{\"n\":2}");
  hub.Publish("status", "{\"n\":3}");
  const std::vector<std::string> all = {"status {\"n\":1}", "job {\"n\":2}", "status {\"n\":3}"};
  EXPECT_EQ(Data(a.Next(0ms)), all);
  EXPECT_EQ(Data(b.Next(0ms)), all);
  EXPECT_TRUE(a.Next(0ms).empty()) << "an event is handed out once";
}

// Publishing from another thread wakes a subscriber that waits.
TEST(EventHub, AWaitingSubscriberIsHandedWhatIsPublished) {
  EventHub hub;
  auto sub = hub.Subscribe();
  std::thread publisher([&] {
    std::this_thread::sleep_for(50ms);
    hub.Publish("job", "{}");
  });
  std::vector<Event> got;
  for (int i = 0; i < 100 && got.empty(); ++i) got = sub.Next(100ms);
  publisher.join();
  EXPECT_EQ(Data(got), std::vector<std::string>{"job {}"});
}

// A subscriber that reads nothing keeps only the latest events; the others and the publisher go
// on as if it were not there.
TEST(EventHub, ASubscriberThatFallsBehindLosesTheOldest) {
  EventHub hub;
  auto slow = hub.Subscribe(3);
  auto reader = hub.Subscribe();
  std::vector<std::string> read;
  for (int i = 0; i < 1000; ++i) {
    hub.Publish("job", std::to_string(i));
    for (const auto& e : reader.Next(0ms)) read.push_back(e.data);
  }
  EXPECT_EQ(Data(slow.Next(0ms)), (std::vector<std::string>{"job 997", "job 998", "job 999"}));
  EXPECT_EQ(slow.Lost(), 997u);
  EXPECT_EQ(read.size(), 1000u);
  EXPECT_EQ(reader.Lost(), 0u);
}

TEST(EventHub, ASubscriptionEndsWithItsObject) {
  EventHub hub;
  auto stays = hub.Subscribe();
  {
    auto leaves = hub.Subscribe();
    auto moved = std::move(leaves);
    EXPECT_EQ(hub.Subscribers(), 2u) << "a moved subscription is still one";
  }
  EXPECT_EQ(hub.Subscribers(), 1u);
  hub.Publish("status", "{}");
  EXPECT_EQ(Data(stays.Next(0ms)), std::vector<std::string>{"status {}"});
}

}  // namespace
}  // namespace tw::webserver
