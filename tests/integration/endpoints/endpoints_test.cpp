// The print routes of the real program, printing through a private cupsd into a capture queue.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "integration/endpoints/capture_queue.h"
#include "support/event_stream.h"
#include "support/temp_dir.h"
#include "unit/httpd/curl_request.h"
#include "util/base64.h"
#include "util/json_read.h"
#include "virtual_printer.h"
#include "zpl/packlist.h"

extern char** environ;

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string B64(std::string_view s) { return util::EncodeBase64(s); }

std::string Escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + Escape(k) + "=" + Escape(v);
  return out;
}

int FreePort() {
  Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
  return s.address().port();
}

// The program copied into a folder of its own (where it keeps config.json and log.log), started
// with a configuration that prints to `printer`, and stopped at the end.
class Service {
 public:
  Service(const std::string& printer, const fs::path& extraPath) {
    fs::copy_file(fs::path(TW_BINARY_DIR) / "tarnwell-print-server", dir_ / "tarnwell-print-server");
    port_ = FreePort();
    std::ofstream(dir_ / "config.json") << "{\"host\":\"127.0.0.1\",\"port\":\"" << port_ << "\",\"printer\":\""
                                        << printer << "\",\"open_browser\":false,\"use_ssl\":false}";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("PATH=")) env.emplace_back(*e);
    }
    env.push_back("PATH=" + extraPath.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = (dir_ / "tarnwell-print-server").string();
    std::string out = (dir_ / "stdout.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      try {
        Poco::Net::StreamSocket probe(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port_)));
        ready_ = true;
        break;
      } catch (...) {
        std::this_thread::sleep_for(50ms);
      }
    }
  }
  ~Service() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  bool Ready() const { return ready_; }
  std::string URL(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
  // The whole log, its rotated backup first.
  std::string Log() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (e.path().filename().string().starts_with("log-")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& f : files) text += test::ReadFile(f);
    return text + test::ReadFile(dir_ / "log.log");
  }
  const fs::path& Dir() const { return dir_.path(); }
  // Starts the peak resident size (VmHWM) afresh from the current one.
  void ResetPeakMemory() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }
  // A line of /proc/PID/status in kB ("VmHWM", "VmRSS").
  long StatusKB(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
  }

 private:
  test::TempDir dir_{"tw-endpoints"};
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// One service and one capture queue for the whole suite: starting them is the slow part.
class Endpoints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("CUPS_SERVER") == nullptr) return;
    bin_ = new test::TempDir("tw-endpoints-bin");
    // Stands in for Ghostscript: keeps the document and the arguments it was given, and renders
    // one 8 x 1 black page as Ghostscript's bitmap output would.
    auto gs = *bin_ / "gs";
    test::WriteFile(gs, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (*bin_ / "gs-args").string() +
                            "'\nfor a; do last=$a; done\ncp \"$last\" '" + (*bin_ / "gs-doc").string() +
                            "'\nprintf 'P4\\n8 1\\n\\377'\n");
    fs::permissions(gs, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    queue_ = new test::CaptureQueue("tw_endpoints_" + std::to_string(getpid()));
    service_ = new Service(queue_->Name(), bin_->path());
  }
  static void TearDownTestSuite() {
    delete service_;
    delete queue_;
    delete bin_;
    service_ = nullptr;
    queue_ = nullptr;
    bin_ = nullptr;
  }
  void SetUp() override {
    if (service_ == nullptr) GTEST_SKIP() << "CUPS_SERVER is not set: start the test services first";
    ASSERT_TRUE(queue_->Ok()) << "lpadmin could not create the capture queue";
    ASSERT_TRUE(service_->Ready()) << test::ReadFile(service_->Dir() / "stdout.txt");
    mark_ = queue_->Count();
  }

  // The jobs printed since the test began, waiting until `n` have arrived.
  std::vector<std::string> Printed(size_t n, std::chrono::seconds timeout = 60s) {
    auto jobs = queue_->WaitFor(mark_, n, timeout);
    mark_ += jobs.size();
    return jobs;
  }
  // Jobs that arrive within a short while when none are expected.
  std::vector<std::string> Stray() { return Printed(1, 2s); }

  test::CurlReply PostForm(const std::vector<std::pair<std::string, std::string>>& fields) {
    return test::CurlPost(service_->URL("/"), "application/x-www-form-urlencoded", Form(fields));
  }

  static inline test::TempDir* bin_ = nullptr;
  static inline test::CaptureQueue* queue_ = nullptr;
  static inline Service* service_ = nullptr;
  size_t mark_ = 0;
};

TEST_F(Endpoints, Base64LabelArrivesByteForByte) {
  const std::string label = std::string("^XA^FO20,20^FDbytes \x00\x02\xff\r\n^FS^XZ", 30);
  auto reply = PostForm({{"label", B64(label)}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_THAT(Printed(1), ::testing::ElementsAre(label));
}

// 500 labels sent "together" reach the printer as one job, in order, byte for byte, with one id.
TEST_F(Endpoints, LabelsSentTogetherArriveAsOneJob) {
  std::vector<std::pair<std::string, std::string>> fields{{"together", "1"}};
  std::string all;
  for (int i = 0; i < 500; ++i) {
    std::string label = "^XA^FO20,20^FDlabel " + std::to_string(i) + "^FS^XZ\n";
    all += label;
    fields.emplace_back("label[]", B64(label));
  }
  auto reply = PostForm(fields);
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto ids = reply.All("Tarnwell-Job");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].find(','), std::string::npos) << "one id: " << ids[0];
  EXPECT_THAT(Printed(1), ::testing::ElementsAre(all));
  EXPECT_THAT(Stray(), ::testing::IsEmpty());
}

TEST_F(Endpoints, PngArrivesAsItsGraphicLabel) {
  // 16 x 3 RGB, the left half of the top two rows black: rows "FF00", ":" and "0000", centred on
  // the 800 x 1200 dot label at (400 - 8, 600 - 1).
  const std::string png = *util::DecodeBase64(
      "iVBORw0KGgoAAAANSUhEUgAAABAAAAADCAIAAAAV0xgDAAAAFUlEQVR42mNgwAH+4wAMJGv4TyIAAKUHX6Ed2QWdAAAAAElFTkSuQmCC");
  PostForm({{"label", B64(png)}});
  EXPECT_THAT(Printed(1), ::testing::ElementsAre("^XA\n^FO392,599\n^GFA,6,6,2,HF,:,\n^FS\n^XZ\n"));
}

TEST_F(Endpoints, LabelKeysPrintInOrder) {
  PostForm({{"label", "XlhBXkZEZm91cl5YWg=="},  // ^XA^FDfour^XZ
            {"label[]", B64("^XA^FDone^XZ")},
            {"label[]", B64("^XA^FDtwo^XZ")},
            {"label[]", B64("^XA^FDthree^XZ")}});
  EXPECT_THAT(Printed(4), ::testing::ElementsAre("^XA^FDone^XZ", "^XA^FDtwo^XZ", "^XA^FDthree^XZ", "^XA^FDfour^XZ"));
}

TEST_F(Endpoints, UploadPrintsBeforeTheLabelField) {
  auto reply = test::CurlPostMultipart(
      service_->URL("/"), {{"label", B64("^XA^FDfield^XZ"), ""}, {"file", "^XA^FDupload^XZ", "upload.zpl"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(Printed(2), ::testing::ElementsAre("^XA^FDupload^XZ", "^XA^FDfield^XZ"));
}

TEST_F(Endpoints, PdfGoesToTheDocumentPrinter) {
  const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  PostForm({{"label", B64(pdf)}, {"label", B64("^XA^FDnext^XZ")}});
  // The document's page reaches the chosen printer as a graphic label, before the next label.
  auto jobs = Printed(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_THAT(jobs[0], ::testing::HasSubstr("^GFA,"));
  EXPECT_EQ(jobs[1], "^XA^FDnext^XZ");
  EXPECT_EQ(test::ReadFile(*bin_ / "gs-doc"), pdf);
  EXPECT_THAT(service_->Log(), ::testing::HasSubstr("Detected PDF, sending to printer without raw option"));
}

TEST_F(Endpoints, PackingSlipArrivesAsRendered) {
  const std::string record =
      R"({"order_number":"1001","date":"2026-12-14","to_address":{"Name":"Ann <Smith>","City":"Leeds"},)"
      R"("items":[{"Sku":"S-1","Desc":"Label roll","Price":12.5,"Qty":2}],"shipping_cost":4})";
  zpl::PackList slip;
  ASSERT_FALSE(zpl::ReadPackList(record, slip).has_value());
  auto reply = test::CurlPost(service_->URL("/packlist"), "application/json", record);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"Status":"OK","Message":""})");
  EXPECT_EQ(reply.All("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_THAT(Printed(1), ::testing::ElementsAre(slip.Generate()));

  auto preflight = test::CurlPost(service_->URL("/packlist"), "", "", "OPTIONS");
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.All("Access-Control-Allow-Methods"), std::vector<std::string>{"PUT, POST, GET, OPTIONS"});
  EXPECT_THAT(Stray(), ::testing::IsEmpty());
}

// The name a "/printer/" request stores, as its notice shows it.
std::string ChosenName(const test::CurlReply& reply) {
  auto cookies = reply.All("Set-Cookie");
  if (cookies.size() != 1) return "<no notice>";
  const std::string& c = cookies[0];
  auto eq = c.find('=');
  // The notice's text, before the dot that starts its signature.
  auto end = std::min(c.find('.', eq), c.find(';'));
  auto notice = util::DecodeBase64URL(c.substr(eq + 1, end - eq - 1)).value_or("<bad notice>");
  const std::string open = "Printing to <strong>";
  auto close = notice.find("</strong>");
  if (!notice.starts_with(open) || close == std::string::npos) return notice;
  return notice.substr(open.size(), close - open.size());
}

TEST_F(Endpoints, PrinterPathsStoreTheDecodedName) {
  const std::pair<std::string, std::string> cases[] = {
      {"/printer/Zebra+ZP450", "Zebra ZP450"},
      {"/printer/Zebra%20ZP450", "Zebra ZP450"},
      {"/printer/A%2BB", "A B"},
      {"/printer/100%25", "100%"},
      {"/printer/100%2525", "100%"},
      {"/printer/", ""},
  };
  for (const auto& [target, name] : cases) {
    auto reply = test::CurlRequest(service_->URL(target));
    EXPECT_EQ(reply.status, 302) << target;
    EXPECT_EQ(reply.All("Location"), std::vector<std::string>{"/"}) << target;
    EXPECT_EQ(ChosenName(reply), name) << target;
    EXPECT_THAT(service_->Log(), ::testing::HasSubstr("Set printer to: " + name + "\n")) << target;
  }
  EXPECT_EQ(test::CurlRequest(service_->URL("/printer/100%")).status, 400);

  // Choosing the capture queue again makes it the default that the list marks and labels use.
  auto back = test::CurlRequest(service_->URL("/printer/" + queue_->Name()));
  EXPECT_EQ(ChosenName(back), queue_->Name());
  auto list = test::CurlRequest(service_->URL("/printers"));
  EXPECT_EQ(list.All("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_THAT(list.body, ::testing::HasSubstr("{\"name\":\"" + queue_->Name() + "\",\"default\":true}"));
  PostForm({{"label", B64("^XA^FDdefault^XZ")}});
  EXPECT_THAT(Printed(1), ::testing::ElementsAre("^XA^FDdefault^XZ"));
}

// The counts the service logged, in log order.
std::vector<long> LoggedCounts(const std::string& log) {
  std::vector<long> counts;
  const std::string key = "Number of labels printed increased to: ";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    counts.push_back(std::stol(log.substr(at + key.size())));
  }
  return counts;
}

TEST_F(Endpoints, ConcurrentClientsLoseNoCount) {
  const long before = LoggedCounts(service_->Log()).size();
  constexpr int kClients = 64;
  constexpr int kRequests = 2;  // each with two labels
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRequests; ++r) {
        std::string tag = std::to_string(c) + "-" + std::to_string(r);
        auto reply = PostForm({{"label[]", B64("^XA^FD" + tag + "-a^XZ")}, {"label", B64("^XA^FD" + tag + "-b^XZ")}});
        if (reply.status != 200) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);

  constexpr size_t kLabels = kClients * kRequests * 2;
  auto jobs = Printed(kLabels, 180s);
  std::multiset<std::string> got(jobs.begin(), jobs.end());
  std::multiset<std::string> want;
  for (int c = 0; c < kClients; ++c) {
    for (int r = 0; r < kRequests; ++r) {
      for (const char* l : {"a", "b"})
        want.insert("^XA^FD" + std::to_string(c) + "-" + std::to_string(r) + "-" + l + "^XZ");
    }
  }
  EXPECT_EQ(got, want);

  // Every increment logged its own count: the new counts are exactly before+1 .. before+kLabels.
  auto counts = LoggedCounts(service_->Log());
  std::vector<long> added(counts.begin() + before, counts.end());
  std::sort(added.begin(), added.end());
  std::vector<long> expected(kLabels);
  for (size_t i = 0; i < kLabels; ++i) expected[i] = before + 1 + static_cast<long>(i);
  EXPECT_EQ(added, expected);
}

// A member of a JSON object, or null when absent.
const util::json::Value* Member(const util::json::Value& object, std::string_view key) {
  for (const auto& [name, value] : object.members) {
    if (name == key) return &value;
  }
  return nullptr;
}

util::json::Value GetJSON(const std::string& url) {
  auto reply = test::CurlRequest(url);
  auto parsed = util::json::Parse(reply.body);
  EXPECT_TRUE(parsed) << url << ": " << reply.status << " " << reply.body;
  return parsed ? *parsed : util::json::Value{};
}

std::int64_t LabelsPrinted(const Service& service) {
  auto status = GetJSON(service.URL("/status"));
  const auto* n = Member(status, "labels_printed");
  return n ? std::stoll(n->text) : -1;
}

// A print the spooler did not take is an error with its reason and is not counted; a print it
// took carries a job id that leads to the spooler's job until it completed.
TEST_F(Endpoints, PrintOutcomesReachTheCallerAndJobsCanBeFollowed) {
  const std::int64_t before = LabelsPrinted(*service_);
  auto failed = PostForm({{"label", B64("^XA^XZ")}, {"printer", "tw_no_such_queue"}, {"redirect_url", "/"}});
  EXPECT_EQ(failed.status, 502);
  EXPECT_THAT(failed.body, ::testing::StartsWith("Printing failed: \"tw_no_such_queue\": "));
  EXPECT_GT(failed.body.size(), std::string("Printing failed: \"tw_no_such_queue\": \n").size()) << "no reason given";
  EXPECT_THAT(failed.All("Tarnwell-Job"), ::testing::IsEmpty());
  EXPECT_THAT(failed.All("Location"), ::testing::IsEmpty());
  auto slip = test::CurlPost(service_->URL("/packlist"), "application/json", R"({"printer":"tw_no_such_queue"})");
  EXPECT_EQ(slip.status, 502);
  EXPECT_THAT(slip.body,
              ::testing::StartsWith(R"({"Status":"Error","Message":"Printing failed: \"tw_no_such_queue\": )"));
  EXPECT_EQ(LabelsPrinted(*service_), before) << "failed prints were counted";
  EXPECT_THAT(Stray(), ::testing::IsEmpty());

  const std::string label = "^XA^FDfollowed^FS^XZ";
  auto printed = PostForm({{"label", B64(label)}});
  EXPECT_EQ(printed.status, 200);
  EXPECT_EQ(printed.All("Access-Control-Expose-Headers"),
            std::vector<std::string>{"Tarnwell-Job, Tarnwell-Printer-Problem, Tarnwell-Error"});
  auto ids = printed.All("Tarnwell-Job");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_THAT(Printed(1), ::testing::ElementsAre(label));
  EXPECT_EQ(LabelsPrinted(*service_), before + 1);

  // The capture listener has the bytes; the scheduler marks the job completed right after.
  std::string state;
  util::json::Value job;
  for (int i = 0; i < 300 && state != "completed"; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    job = GetJSON(service_->URL("/jobs/" + ids[0]));
    const auto* s = Member(job, "state");
    state = s ? s->text : "";
  }
  EXPECT_EQ(state, "completed");
  ASSERT_NE(Member(job, "id"), nullptr);
  EXPECT_EQ(Member(job, "id")->text, ids[0]);
  EXPECT_EQ(Member(job, "printer")->text, queue_->Name());
  ASSERT_NE(Member(job, "reasons"), nullptr);
  EXPECT_THAT(Member(job, "created")->text, ::testing::MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9]T.*Z"));
  // The private cupsd keeps no job history, so its end time is when the service saw it gone.
  EXPECT_TRUE(Member(job, "completed")->IsString()) << "a completed job has its end time";

  for (const std::string& id : std::vector<std::string>{"1", "nonsense", ids[0] + "0", ""}) {
    EXPECT_EQ(test::CurlRequest(service_->URL("/jobs/" + id)).status, 404) << "\"" << id << "\"";
  }
}

// A queue stopped with cupsdisable shows as stopped with the scheduler's reason, next to the rest.
TEST_F(Endpoints, StatusReportsAStoppedQueueWithItsReason) {
  test::CaptureQueue stopped("tw_stopped_" + std::to_string(getpid()));
  ASSERT_TRUE(stopped.Ok());
  ASSERT_EQ(std::system(("cupsdisable -r 'out of labels' '" + stopped.Name() + "' >/dev/null 2>&1").c_str()), 0);
  auto status = GetJSON(service_->URL("/status"));
  const auto* spooler = Member(status, "spooler");
  ASSERT_NE(spooler, nullptr);
  EXPECT_TRUE(Member(*spooler, "ok")->boolean);
  EXPECT_EQ(Member(*spooler, "error")->text, "");
  EXPECT_EQ(Member(status, "printer")->text, queue_->Name());
  std::map<std::string, const util::json::Value*> printers;
  for (const auto& p : Member(status, "printers")->items) printers[Member(p, "name")->text] = &p;
  ASSERT_TRUE(printers.contains(stopped.Name())) << "not listed";
  ASSERT_TRUE(printers.contains(queue_->Name())) << "not listed";
  const auto& off = *printers[stopped.Name()];
  EXPECT_EQ(Member(off, "state")->text, "stopped");
  EXPECT_EQ(Member(off, "message")->text, "The printer is paused.");
  std::vector<std::string> reasons;
  for (const auto& r : Member(off, "reasons")->items) reasons.push_back(r.text);
  EXPECT_THAT(reasons, ::testing::Contains("paused"));
  EXPECT_TRUE(Member(off, "accepting")->boolean) << "a disabled queue still takes jobs; it holds them";
  EXPECT_EQ(Member(off, "jobs")->text, "0");
  const auto& on = *printers[queue_->Name()];
  EXPECT_NE(Member(on, "state")->text, "stopped");
  EXPECT_THAT(Member(on, "reasons")->items, ::testing::IsEmpty());
}

// The record of printer `name` in the service's /status; an empty value when it is not listed.
util::json::Value PrinterRecord(const Service& service, const std::string& name) {
  auto status = GetJSON(service.URL("/status"));
  if (const auto* printers = Member(status, "printers")) {
    for (const auto& p : printers->items) {
      if (Member(p, "name") && Member(p, "name")->text == name) return p;
    }
  }
  return {};
}

std::string TextOf(const util::json::Value& object, std::string_view key) {
  const auto* member = Member(object, key);
  return member ? member->text : "";
}

// What a packer is told when a label does not come out: a printer whose connection does not
// answer (switched off, unplugged), a queue stopped at the spooler and one that refuses jobs, on
// /status, in the job record and in the answer to a print.
TEST_F(Endpoints, PrinterTroubleIsToldInPlainWords) {
  // A loopback port just given up refuses connections, as a switched-off printer does.
  Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0), 1);
  const std::string uri = "socket://127.0.0.1:" + std::to_string(taken.address().port());
  taken.close();
  const std::string off = "tw_unplugged_" + std::to_string(getpid());
  struct Queue {
    std::string name;
    ~Queue() { (void)std::system(("lpadmin -x '" + name + "' >/dev/null 2>&1").c_str()); }
  } queue{off};
  ASSERT_EQ(std::system(("lpadmin -p '" + off + "' -E -v " + uri + " >/dev/null 2>&1").c_str()), 0);

  auto printed = PostForm({{"label", B64("^XA^FDunplugged^FS^XZ")}, {"printer", off}});
  EXPECT_EQ(printed.status, 200) << "the spooler takes the label; it prints once the printer answers";
  auto ids = printed.All("Tarnwell-Job");
  ASSERT_EQ(ids.size(), 1u);
  util::json::Value record;
  for (int i = 0; i < 150 && TextOf(record, "state") != "unreachable"; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    record = PrinterRecord(*service_, off);
  }
  EXPECT_EQ(TextOf(record, "state"), "unreachable");
  EXPECT_EQ(TextOf(record, "message"), "The printer is not answering: is it switched on and connected?");
  EXPECT_NE(TextOf(record, "spooler_message"), "") << "the spooler's own words are kept for support";
  EXPECT_EQ(TextOf(record, "problem"), "printer-unreachable");
  util::json::Value job;
  for (int i = 0; i < 100 && TextOf(job, "message").find("not answering") == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    job = GetJSON(service_->URL("/jobs/" + ids[0]));
  }
  EXPECT_THAT(TextOf(job, "state"), ::testing::AnyOf("pending", "processing"));
  EXPECT_EQ(TextOf(job, "message"), "The printer is not answering: is it switched on and connected?");
  EXPECT_EQ(TextOf(job, "problem"), "printer-unreachable");
  EXPECT_EQ(TextOf(job, "completed"), "") << "a job that never reached its printer has not ended";

  const char* refusing = std::getenv("TW_CUPS_REJECTING_QUEUE");
  ASSERT_NE(refusing, nullptr);
  EXPECT_EQ(TextOf(PrinterRecord(*service_, refusing), "message"), "The printer refuses new labels.");
  EXPECT_EQ(TextOf(PrinterRecord(*service_, refusing), "problem"), "printer-rejecting");
  EXPECT_FALSE(Member(PrinterRecord(*service_, refusing), "accepting")->boolean);
  auto refused = PostForm({{"label", B64("^XA^FDrefused^FS^XZ")}, {"printer", refusing}});
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.All("Tarnwell-Error"), std::vector<std::string>{"printer-rejecting"});
  EXPECT_THAT(refused.body, ::testing::StartsWith("Printing failed: "));
  EXPECT_THAT(refused.All("Tarnwell-Job"), ::testing::IsEmpty());
}

// The state of queue `name` in a `status` event; "" when the event is not one or does not list it.
std::string StateIn(const test::StreamEvent& event, const std::string& name) {
  if (event.type != "status") return "";
  auto status = util::json::Parse(event.data);
  if (!status) return "";
  const auto* printers = Member(*status, "printers");
  if (printers == nullptr) return "";
  for (const auto& p : printers->items) {
    if (Member(p, "name")->text == name) return Member(p, "state")->text;
  }
  return "";
}

// A page that watches /events learns within seconds that a queue was stopped, and started again.
TEST_F(Endpoints, EventsFollowAQueueStoppedAndStartedAgain) {
  test::CaptureQueue watched("tw_watched_" + std::to_string(getpid()));
  ASSERT_TRUE(watched.Ok());
  const std::string name = watched.Name();
  test::EventStream stream(service_->URL("/events"));
  auto first = stream.WaitFor([&](const auto& e) { return !StateIn(e, name).empty(); }, 10s);
  ASSERT_TRUE(first.has_value()) << "no status event listing " << name;
  ASSERT_NE(StateIn(stream.Events()[*first], name), "stopped");

  ASSERT_EQ(std::system(("cupsdisable '" + name + "' >/dev/null 2>&1").c_str()), 0);
  auto stopped = stream.WaitFor([&](const auto& e) { return StateIn(e, name) == "stopped"; }, 3s, *first + 1);
  ASSERT_TRUE(stopped.has_value()) << "no status event within 3 s of cupsdisable";

  ASSERT_EQ(std::system(("cupsenable '" + name + "' >/dev/null 2>&1").c_str()), 0);
  auto started = stream.WaitFor(
      [&](const auto& e) {
        std::string state = StateIn(e, name);
        return !state.empty() && state != "stopped";
      },
      3s, *stopped + 1);
  EXPECT_TRUE(started.has_value()) << "no status event within 3 s of cupsenable";
}

// The errors a label printer reports of itself in a `status` event, for queue `name`.
std::vector<std::string> DeviceErrorsIn(const test::StreamEvent& event, const std::string& name) {
  std::vector<std::string> errors;
  if (event.type != "status") return errors;
  auto status = util::json::Parse(event.data);
  const auto* printers = status ? Member(*status, "printers") : nullptr;
  if (printers == nullptr) return errors;
  for (const auto& p : printers->items) {
    const auto* device = Member(p, "device");
    if (Member(p, "name")->text != name || device == nullptr || Member(*device, "errors") == nullptr) continue;
    for (const auto& e : Member(*device, "errors")->items) errors.push_back(e.text);
  }
  return errors;
}

// A label printer behind its queue that runs out of labels, and gets them back, shows in the
// stream within 5 s, without anyone asking /status.
TEST_F(Endpoints, EventsFollowALabelPrintersOwnProblems) {
  test::TempDir jobs("tw-events-printer");
  tools::VirtualPrinter printer({.dir = jobs.path()});
  const std::string name = "tw_events_zpl_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("lpadmin -p '" + name + "' -E -v socket://127.0.0.1:" + std::to_string(printer.Port()) +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  // A ZPL label makes the printer one the service asks for its status.
  ASSERT_EQ(PostForm({{"printer", name}, {"label", B64("^XA^FO20,20^FDhello^FS^XZ")}}).status, 200);
  {
    test::EventStream stream(service_->URL("/events"));
    auto healthy = stream.WaitFor([&](const auto& e) { return StateIn(e, name) != ""; }, 10s);
    ASSERT_TRUE(healthy.has_value());

    printer.Command("set media-out");
    auto out = stream.WaitFor(
        [&](const auto& e) { return ::testing::Value(DeviceErrorsIn(e, name), ::testing::Contains("media-out")); }, 5s,
        *healthy + 1);
    ASSERT_TRUE(out.has_value()) << "the printer's problem did not reach the stream";

    printer.Command("clear media-out");
    auto back = stream.WaitFor(
        [&](const auto& e) { return !StateIn(e, name).empty() && DeviceErrorsIn(e, name).empty(); }, 5s, *out + 1);
    EXPECT_TRUE(back.has_value()) << "the printer's recovery did not reach the stream";
  }
  std::system(("lpadmin -x '" + name + "' >/dev/null 2>&1").c_str());
}

// With no scheduler to talk to (cupsd stopped), prints fail with the reason and /status says the
// spooler can't be reached.
TEST_F(Endpoints, UnreachableSpoolerFailsPrintsAndShowsInStatus) {
  std::string saved = std::getenv("CUPS_SERVER");
  test::TempDir nowhere("tw-nocups");
  ::setenv("CUPS_SERVER", (nowhere / "cupsd.sock").c_str(), 1);
  Service alone(queue_->Name(), bin_->path());
  ::setenv("CUPS_SERVER", saved.c_str(), 1);
  ASSERT_TRUE(alone.Ready());

  auto reply = test::CurlPost(alone.URL("/"), "application/x-www-form-urlencoded", Form({{"label", B64("^XA^XZ")}}));
  EXPECT_EQ(reply.status, 502);
  EXPECT_THAT(reply.body, ::testing::StartsWith("Printing failed: \"" + queue_->Name() + "\": "));
  EXPECT_THAT(reply.body, ::testing::HasSubstr("cupsd.sock")) << "the reason names the scheduler";
  EXPECT_EQ(reply.All("Content-Type"), std::vector<std::string>{"text/plain; charset=utf-8"});

  auto status = GetJSON(alone.URL("/status"));
  const auto* spooler = Member(status, "spooler");
  ASSERT_NE(spooler, nullptr);
  EXPECT_FALSE(Member(*spooler, "ok")->boolean);
  EXPECT_THAT(Member(*spooler, "error")->text, ::testing::HasSubstr("cupsd.sock"));
  EXPECT_THAT(Member(status, "printers")->items, ::testing::IsEmpty());
  EXPECT_EQ(Member(status, "labels_printed")->text, "0");
  EXPECT_THAT(Stray(), ::testing::IsEmpty());
}

TEST_F(Endpoints, LargeUploadKeepsMemoryBounded) {
  // A 20 MB document: the program holds it once to print it, never the request body on top.
  std::string doc = "%PDF-1.4\n";
  doc.resize(20'000'000, 'x');
  service_->ResetPeakMemory();
  const long before = service_->StatusKB("VmHWM");
  auto reply = test::CurlPostMultipart(service_->URL("/"), {{"file", doc, "big.pdf"}});
  EXPECT_EQ(reply.status, 200);
  const long after = service_->StatusKB("VmHWM");
  EXPECT_EQ(test::ReadFile(*bin_ / "gs-doc").size(), doc.size());
  EXPECT_EQ(Printed(1).size(), 1u);  // the stand-in's page
  EXPECT_LT(after - before, 40'000) << "peak memory grew by " << (after - before) << " kB for a 20 MB upload";
  // The upload's temporary file is gone with the request.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("tw-upload-") && fs::file_size(e.path()) == doc.size())
        << e.path();
  }
}

TEST_F(Endpoints, ConfigEditorRefusesTextTheServiceCouldNotStartWith) {
  const fs::path file = service_->Dir() / "config.json";
  const std::string before = test::ReadFile(file);
  struct Refused {
    std::string text;
    std::string reason;  // what the start-up reader says about it
  };
  const Refused cases[] = {
      {"{\"host\": ", "unexpected end of input"},
      {"{\"port\": 8080}", "Config.port of type string"},
      {"[\"<b>list</b>\"]", "into Go value of type configuration.Config"},
  };
  for (const auto& [text, reason] : cases) {
    auto reply =
        test::CurlPost(service_->URL("/config"), "application/x-www-form-urlencoded", Form({{"config", text}}));
    EXPECT_EQ(reply.status, 400) << text;
    EXPECT_THAT(reply.body, ::testing::HasSubstr("Not saved: Unable to parse config.json: ")) << text;
    EXPECT_THAT(reply.body, ::testing::HasSubstr(reason)) << reply.body;
    EXPECT_THAT(reply.body, ::testing::Not(::testing::HasSubstr("<b>list"))) << "the text is shown escaped";
    EXPECT_EQ(test::ReadFile(file), before) << text;
  }
}

TEST_F(Endpoints, ConfigEditorSavesWholeAndKeepsTheFilesMode) {
  const fs::path file = service_->Dir() / "config.json";
  const std::string before = test::ReadFile(file);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const std::string edited = before.substr(0, before.size() - 1) + ",\"logo_path\":\"/x.png\"}";
  auto reply =
      test::CurlPost(service_->URL("/config"), "application/x-www-form-urlencoded", Form({{"config", edited}}));
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(test::ReadFile(file), edited);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& e : fs::directory_iterator(service_->Dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".config.json")) << e.path();
  }
  test::WriteFile(file, before);
}

}  // namespace
}  // namespace tw
