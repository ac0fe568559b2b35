#include "queue/beanstalk.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "util/log.h"

namespace tw::queue {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A beanstalkd stand-in that answers each command line from a script and records what it got,
// so the exact protocol exchange can be checked, including answers a healthy server rarely gives.
class ScriptedBeanstalkd {
 public:
  // Answers one command line; the text is written as is (it must carry its own CR LF).
  // Returning nullopt closes the connection.
  using Script = std::function<std::optional<std::string>(const std::string& line)>;

  explicit ScriptedBeanstalkd(Script script) : script_(std::move(script)) {
    socket_.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, false);
    socket_.listen(16);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedBeanstalkd() {
    done_ = true;
    thread_.join();
  }

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(socket_.address().port()); }

  // Every command line received, per connection, in order.
  std::vector<std::vector<std::string>> Connections() const {
    std::lock_guard lock(mu_);
    return connections_;
  }
  // How many connections the client closed itself.
  int ClosedByClient() const { return closedByClient_; }

 private:
  void serve() {
    while (!done_) {
      if (!socket_.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
      Poco::Net::StreamSocket conn = socket_.acceptConnection();
      conn.setReceiveTimeout(Poco::Timespan(10, 0));
      {
        std::lock_guard lock(mu_);
        connections_.emplace_back();
      }
      handle(conn);
    }
  }

  void handle(Poco::Net::StreamSocket& conn) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n")) != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        {
          std::lock_guard lock(mu_);
          connections_.back().push_back(line);
        }
        auto answer = script_(line);
        if (!answer) {
          conn.close();
          return;
        }
        conn.sendBytes(answer->data(), static_cast<int>(answer->size()));
      }
      int n = 0;
      try {
        n = conn.receiveBytes(chunk, sizeof chunk);
      } catch (...) {
        return;
      }
      if (n <= 0) {
        ++closedByClient_;
        return;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  Script script_;
  Poco::Net::ServerSocket socket_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<int> closedByClient_{0};
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> connections_;
};

// Answers like a server holding one job with the given id and bytes.
ScriptedBeanstalkd::Script oneJob(std::string id, std::string body, std::string deleteAnswer = "DELETED\r\n") {
  return [=](const std::string& line) -> std::optional<std::string> {
    if (line.starts_with("watch ")) return "WATCHING 2\r\n";
    if (line.starts_with("ignore ")) return "WATCHING 1\r\n";
    if (line.starts_with("reserve-with-timeout ")) {
      return "RESERVED " + id + " " + std::to_string(body.size()) + "\r\n" + body + "\r\n";
    }
    if (line.starts_with("delete ")) return deleteAnswer;
    return "UNKNOWN_COMMAND\r\n";
  };
}

TEST(BeanstalkJobs, WatchesOnlyANamedTubeOtherThanDefault) {
  struct Case {
    std::string tube;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"", {"reserve-with-timeout 5", "delete 42"}},
      {"default", {"reserve-with-timeout 5", "delete 42"}},
      {"labels", {"watch labels", "ignore default", "reserve-with-timeout 5", "delete 42"}},
      {"a-b+c/d;e.f$g_h(i)\\j",
       {"watch a-b+c/d;e.f$g_h(i)\\j", "ignore default", "reserve-with-timeout 5", "delete 42"}},
  };
  for (const auto& c : cases) {
    ScriptedBeanstalkd server(oneJob("42", "^XA^FDhi^FS^XZ"));
    BeanstalkJobs jobs(server.endpoint(), c.tube);
    EXPECT_EQ(jobs.Get(), "^XA^FDhi^FS^XZ") << c.tube;
    auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 1u) << c.tube;
    EXPECT_THAT(connections[0], ElementsAreArray(c.sent)) << c.tube;
  }
}

TEST(BeanstalkJobs, KeepsTheJobBytesExactly) {
  const std::string body("line one\r\nline two\0\xff\x02 end", 25);
  ScriptedBeanstalkd server(oneJob("7", body));
  BeanstalkJobs jobs(server.endpoint(), "t");
  EXPECT_EQ(jobs.Get(), body);
}

TEST(BeanstalkJobs, RefusesABadTubeNameBeforeSendingAnything) {
  struct Case {
    std::string tube;
    std::string logged;
  };
  const std::string tooLong(200, 'a');
  const Case cases[] = {
      {"has blank", "name has bad char: has blank"},
      {"star*", "name has bad char: star*"},
      {"caf\xc3\xa9", "name has bad char: caf\xc3\xa9"},
      {tooLong, "name is too long: " + tooLong},
  };
  for (const auto& c : cases) {
    ScriptedBeanstalkd server(oneJob("1", "x"));
    log::Capture capture;
    BeanstalkJobs jobs(server.endpoint(), c.tube);
    EXPECT_EQ(jobs.Get(), "");
    EXPECT_THAT(capture.Messages(), ElementsAre(c.logged));
    for (const auto& lines : server.Connections()) EXPECT_THAT(lines, IsEmpty()) << c.tube;
  }
}

TEST(BeanstalkJobs, AcceptsTheLongestTubeName) {
  ScriptedBeanstalkd server(oneJob("1", "x"));
  BeanstalkJobs jobs(server.endpoint(), std::string(199, 'b'));
  EXPECT_EQ(jobs.Get(), "x");
}

TEST(BeanstalkJobs, LogsEachReserveAnswerWithItsReason) {
  struct Case {
    std::string answer;
    std::string logged;
  };
  const Case cases[] = {
      {"TIMED_OUT", "reserve-with-timeout: timeout"},
      {"DEADLINE_SOON", "reserve-with-timeout: deadline soon"},
      {"BAD_FORMAT", "reserve-with-timeout: bad command format"},
      {"BURIED", "reserve-with-timeout: buried"},
      {"DRAINING", "reserve-with-timeout: draining"},
      {"EXPECTED_CRLF", "reserve-with-timeout: expected CR LF"},
      {"INTERNAL_ERROR", "reserve-with-timeout: internal error"},
      {"JOB_TOO_BIG", "reserve-with-timeout: job too big"},
      {"NOT_FOUND", "reserve-with-timeout: not found"},
      {"NOT_IGNORED", "reserve-with-timeout: not ignored"},
      {"OUT_OF_MEMORY", "reserve-with-timeout: server is out of memory"},
      {"UNKNOWN_COMMAND", "reserve-with-timeout: unknown command"},
      {"SOMETHING else", "reserve-with-timeout: unknown response: SOMETHING else"},
      {"RESERVED x 1", "reserve-with-timeout: unknown response: RESERVED x 1"},
  };
  for (const auto& c : cases) {
    ScriptedBeanstalkd server([&](const std::string& line) -> std::optional<std::string> {
      if (line.starts_with("watch") || line.starts_with("ignore")) return "WATCHING 1\r\n";
      return c.answer + "\r\n";
    });
    log::Capture capture;
    BeanstalkJobs jobs(server.endpoint(), "labels");
    EXPECT_EQ(jobs.Get(), "") << c.answer;
    EXPECT_THAT(capture.Messages(), ElementsAre(c.logged));
    auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].back(), "reserve-with-timeout 5") << "nothing is deleted after " << c.answer;
  }
}

// The job is deleted only after it printed, so a delete that fails comes after the handler.
TEST(BeanstalkJobs, LogsADeleteThatFailsAfterThePrint) {
  struct Case {
    std::string answer;
    std::string logged;
  };
  const Case cases[] = {
      {"NOT_FOUND\r\n", "delete: not found"},
      {"BURIED\r\n", "delete: buried"},
      {"WHAT\r\n", "delete: unknown response: WHAT"},
  };
  for (const auto& c : cases) {
    ScriptedBeanstalkd server(oneJob("9", "label", c.answer));
    log::Capture capture;
    BeanstalkJobs jobs(server.endpoint(), "");
    EXPECT_EQ(jobs.Get(), "label") << c.answer;
    EXPECT_THAT(capture.Messages(), ElementsAre(c.logged));
  }
}

// What the server is told for each outcome of the handler. The attempt count comes from the
// server's own record of the job (stats-job), so it survives a restart of the service.
TEST(BeanstalkJobs, SettlesTheJobByTheOutcomeOfItsPrint) {
  struct Case {
    std::string name;
    Outcome outcome;
    int releases;  // earlier failed attempts, as stats-job reports them
    std::vector<std::string> sent;
    std::string logged;
  };
  const Case cases[] = {
      {"printed", Outcome::Done, 0, {"reserve-with-timeout 5", "delete 9"}, ""},
      {"failed",
       Outcome::Retry,
       0,
       {"reserve-with-timeout 5", "stats-job 9", "release 9 7 10"},
       "Job 9 failed to print (attempt 1 of 50); returned to the queue, next try in 10 s"},
      {"failed again",
       Outcome::Retry,
       48,
       {"reserve-with-timeout 5", "stats-job 9", "release 9 7 10"},
       "Job 9 failed to print (attempt 49 of 50); returned to the queue, next try in 10 s"},
      {"failed for the last time",
       Outcome::Retry,
       49,
       {"reserve-with-timeout 5", "stats-job 9", "bury 9 7"},
       "Job 9 failed to print 50 times; set aside (buried) for someone to look at"},
      {"never printable",
       Outcome::SetAside,
       0,
       {"reserve-with-timeout 5", "bury 9 1024"},
       "Job 9 can never print; set aside (buried)"},
  };
  for (const auto& c : cases) {
    ScriptedBeanstalkd server([&](const std::string& line) -> std::optional<std::string> {
      if (line.starts_with("reserve-with-timeout ")) return "RESERVED 9 5\r\nlabel\r\n";
      if (line.starts_with("delete ")) return "DELETED\r\n";
      if (line.starts_with("release ")) return "RELEASED\r\n";
      if (line.starts_with("bury ")) return "BURIED\r\n";
      if (line.starts_with("stats-job ")) {
        std::string yaml =
            "---\nid: 9\ntube: default\nstate: reserved\npri: 7\nage: 3\nreserves: " + std::to_string(c.releases + 1) +
            "\nreleases: " + std::to_string(c.releases) + "\nburies: 0\n";
        return "OK " + std::to_string(yaml.size()) + "\r\n" + yaml + "\r\n";
      }
      return "UNKNOWN_COMMAND\r\n";
    });
    log::Capture capture;
    BeanstalkJobs jobs(server.endpoint(), "");
    std::vector<std::string> handled;
    EXPECT_TRUE(jobs.Process([&](const std::string& m) {
      handled.push_back(m);
      return c.outcome;
    })) << c.name;
    EXPECT_THAT(handled, ElementsAre("label")) << c.name;
    auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 1u) << c.name;
    EXPECT_EQ(connections[0], c.sent) << c.name;
    if (c.logged.empty()) {
      EXPECT_THAT(capture.Messages(), IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(capture.Messages(), ElementsAre(c.logged)) << c.name;
    }
  }
}

TEST(BeanstalkJobs, LeavesJobZeroUndeleted) {
  ScriptedBeanstalkd server(oneJob("0", "label"));
  BeanstalkJobs jobs(server.endpoint(), "");
  EXPECT_EQ(jobs.Get(), "");
  auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_THAT(connections[0], ElementsAre("reserve-with-timeout 5"));
}

TEST(BeanstalkJobs, ReportsAConnectionLostMidAnswer) {
  ScriptedBeanstalkd server([](const std::string& line) -> std::optional<std::string> {
    if (line.starts_with("reserve")) return std::nullopt;
    return "WATCHING 1\r\n";
  });
  log::Capture capture;
  BeanstalkJobs jobs(server.endpoint(), "");
  EXPECT_EQ(jobs.Get(), "");
  ASSERT_EQ(capture.Messages().size(), 1u);
  EXPECT_THAT(capture.Messages()[0], ::testing::StartsWith("reserve-with-timeout: "));
}

TEST(BeanstalkJobs, LogsAnUnreachableServer) {
  Poco::Net::ServerSocket reserved(Poco::Net::SocketAddress("127.0.0.1", 0));
  std::string endpoint = "127.0.0.1:" + std::to_string(reserved.address().port());
  reserved.close();  // nothing listens there now
  log::Capture capture;
  BeanstalkJobs jobs(endpoint, "labels");
  EXPECT_EQ(jobs.Get(), "");
  ASSERT_EQ(capture.Messages().size(), 1u);
  EXPECT_THAT(capture.Messages()[0], ::testing::HasSubstr(endpoint));
}

TEST(BeanstalkJobs, UsesAFreshConnectionPerPollAndClosesIt) {
  ScriptedBeanstalkd server(oneJob("5", "x"));
  BeanstalkJobs jobs(server.endpoint(), "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(jobs.Get(), "x");
  // The server notices each close only after Get returned; give it a moment.
  for (int i = 0; i < 100 && server.ClosedByClient() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.Connections().size(), 3u);
  EXPECT_EQ(server.ClosedByClient(), 3);
}

}  // namespace
}  // namespace tw::queue
