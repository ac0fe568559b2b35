// Many label POSTs at once through the real binary, each printed through a private cupsd to the
// capture listener: nothing is lost, the count matches, and the service survives it.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/own_services.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// What the service's home page shows as the number of labels printed; -1 when it isn't there.
long LabelsPrintedOnHomePage(int port) {
  HttpResponse home = Get("http://127.0.0.1:" + std::to_string(port) + "/");
  constexpr std::string_view kMark = "class=\"labels_printed\">";
  auto at = home.body.find(kMark);
  if (at == std::string::npos) return -1;
  return std::atol(home.body.c_str() + at + kMark.size());
}

std::string FormEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '+')
      out += "%2B";
    else if (c == '/')
      out += "%2F";
    else if (c == '=')
      out += "%3D";
    else
      out += c;
  }
  return out;
}

std::string LoadLabel(int i) {
  return "^XA^CF0,40^FO40,40^FDload label " + std::to_string(i) + "^FS^FO40,100^BCN,80^FD" +
         std::to_string(100000 + i) + "^FS^XZ";
}

// Posts labels [0, count) over `connections` keep-alive connections, label i to printer
// i % printers.size(); returns how many POSTs did not get 200.
int PostLabels(int port, int count, int connections, const std::vector<std::string>& printers) {
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&] {
      Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
      session.setKeepAlive(true);
      session.setTimeout(Poco::Timespan(60, 0));
      for (int i = next++; i < count; i = next++) {
        std::string body = "printer=" + printers[static_cast<std::size_t>(i) % printers.size()] +
                           "&label=" + FormEscape(util::EncodeBase64(LoadLabel(i)));
        try {
          Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/", Poco::Net::HTTPMessage::HTTP_1_1);
          request.setContentType("application/x-www-form-urlencoded");
          request.setContentLength(static_cast<std::streamsize>(body.size()));
          request.setKeepAlive(true);
          session.sendRequest(request) << body;
          Poco::Net::HTTPResponse response;
          std::istream& in = session.receiveResponse(response);
          Poco::NullOutputStream discard;
          Poco::StreamCopier::copyStream(in, discard);
          if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) ++failed;
        } catch (const Poco::Exception&) {
          ++failed;
          session.reset();
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  return failed;
}

TEST(LabelLoad, EveryLabelPostedAtOnceReachesThePrinterAndIsCounted) {
  if (!OwnCups::Available()) {
    if (std::getenv("CI")) FAIL() << "cupsd missing";
    GTEST_SKIP() << "cupsd not installed";
  }
  const int labels = EnvInt("TW_LOAD_LABELS", 1000);
  const int connections = EnvInt("TW_LOAD_CONNECTIONS", 64);
  OwnCups cups;
  ASSERT_TRUE(cups.Start());
  // One queue prints one job at a time; a station with several printers spreads the work.
  std::vector<std::string> printers{cups.queue()};
  for (int q = 1; q < EnvInt("TW_LOAD_PRINTERS", 4); ++q) {
    printers.push_back("tw_load_" + std::to_string(q));
    ASSERT_TRUE(cups.AddQueue(printers.back()));
  }

  TempDir dir("tw-load");
  const int port = FreePort();
  WriteFile(dir / "config.json", "{\"host\":\"127.0.0.1\",\"port\":\"" + std::to_string(port) + "\",\"printer\":\"" +
                                     cups.queue() + "\",\"open_browser\":false}");
  ServiceProcess service(dir.path(), {{"CUPS_SERVER", cups.server()}});
  ASSERT_TRUE(service.WaitForBanner()) << service.Output();

  std::atomic<bool> sampling{true};
  std::atomic<long> peakKiB{0};
  std::thread sampler([&] {
    while (sampling) {
      peakKiB = std::max(peakKiB.load(), ResidentKiB(service.Pid()));
      std::this_thread::sleep_for(200ms);
    }
  });

  auto start = Clock::now();
  int failed = PostLabels(port, labels, connections, printers);
  auto posted = Clock::now();
  EXPECT_EQ(failed, 0);

  // The scheduler prints one job at a time per queue; give it time in proportion to the backlog.
  auto deadline = posted + 60s + std::chrono::milliseconds(100) * labels;
  std::size_t captured = 0;
  while (Clock::now() < deadline) {
    captured = CapturedJobs(cups.captureDir()).size();
    if (captured >= static_cast<std::size_t>(labels)) break;
    std::this_thread::sleep_for(500ms);
  }
  auto printed = Clock::now();
  sampling = false;
  sampler.join();

  std::vector<std::string> jobs = CapturedJobs(cups.captureDir());
  std::set<std::string> arrived(jobs.begin(), jobs.end());
  int missing = 0;
  for (int i = 0; i < labels; ++i) missing += arrived.contains(LoadLabel(i)) ? 0 : 1;
  EXPECT_EQ(missing, 0) << "of " << labels << " labels";
  EXPECT_EQ(jobs.size(), static_cast<std::size_t>(labels)) << "each label is one job";
  EXPECT_EQ(LabelsPrintedOnHomePage(port), labels);
  EXPECT_TRUE(service.Running());

  auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  std::cout << "labels " << labels << " over " << connections << " connections to " << printers.size()
            << " printers: posted in " << seconds(posted - start) << " s (" << labels / seconds(posted - start)
            << "/s), all captured after " << seconds(printed - start) << " s; service peak RSS " << peakKiB / 1024.0
            << " MiB, now " << ResidentKiB(service.Pid()) / 1024.0 << " MiB\n";
  RecordProperty("post_seconds", std::to_string(seconds(posted - start)));
  RecordProperty("print_seconds", std::to_string(seconds(printed - start)));
  RecordProperty("peak_rss_kib", std::to_string(peakKiB.load()));
}

}  // namespace
}  // namespace tw::test
