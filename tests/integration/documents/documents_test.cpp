// PDF documents through the real Ghostscript: what reaches the printer must be Ghostscript's own
// rendering of each page, placed on the label as the image labels are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ghostscript/process.h"
#include "integration/endpoints/capture_queue.h"
#include "printer/testing/recording_spooler.h"
#include "support/gf_decode.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "twprint/twprint.h"
#include "util/base64.h"
#include "util/log.h"
#include "zpl/image.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool HaveGhostscript() { return ghostscript::Run({"gs", "--version"}).has_value(); }

// A PDF made by Ghostscript from PostScript pages of the given sizes in points; each page carries
// `marker` and its own number, so no two runs print the same pages.
std::string MakePdf(const test::TempDir& dir, const std::vector<std::pair<int, int>>& sizes, const std::string& marker) {
  std::string ps = "%!PS-Adobe-3.0\n/Helvetica findfont 14 scalefont setfont\n";
  int n = 0;
  for (auto [w, h] : sizes) {
    ++n;
    ps += "<< /PageSize [" + std::to_string(w) + " " + std::to_string(h) + "] >> setpagedevice\n";
    ps += "4 setlinewidth 10 10 " + std::to_string(w - 20) + " " + std::to_string(h - 20) + " rectstroke\n";
    ps += "20 " + std::to_string(h / 2) + " moveto (" + marker + " page " + std::to_string(n) + ") show\n";
    ps += "newpath " + std::to_string(w / 2) + " " + std::to_string(h / 3) + " " + std::to_string(10 * n) +
          " 0 360 arc fill\nshowpage\n";
  }
  test::WriteFile(dir / "doc.ps", ps);
  auto run = ghostscript::Run({"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=pdfwrite",
                               "-sOutputFile=" + (dir / "doc.pdf").string(), (dir / "doc.ps").string()});
  EXPECT_TRUE(run && run->status == 0) << (run ? run->output : run.error().what());
  return test::ReadFile(dir / "doc.pdf");
}

// Ghostscript's own pages of the document at 203 dpi, one PBM file each, read without our reader.
std::vector<zpl::Bitmap> GhostscriptPages(const test::TempDir& dir, const std::string& pdf) {
  test::WriteFile(dir / "expect.pdf", pdf);
  auto run = ghostscript::Run({"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=pbmraw", "-r203",
                               "-sOutputFile=" + (dir / "page-%d.pbm").string(), (dir / "expect.pdf").string()});
  EXPECT_TRUE(run && run->status == 0);
  std::vector<zpl::Bitmap> pages;
  for (int i = 1; fs::exists(dir / ("page-" + std::to_string(i) + ".pbm")); ++i) {
    std::string file = test::ReadFile(dir / ("page-" + std::to_string(i) + ".pbm"));
    // "P4", width, height, each after blanks or "#" comment lines, then one blank and the raster.
    size_t at = 0;
    auto token = [&] {
      while (at < file.size() && (std::isspace(static_cast<unsigned char>(file[at])) || file[at] == '#')) {
        if (file[at] == '#') at = file.find('\n', at);
        ++at;
      }
      size_t start = at;
      while (at < file.size() && !std::isspace(static_cast<unsigned char>(file[at]))) ++at;
      return file.substr(start, at - start);
    };
    EXPECT_EQ(token(), "P4");
    int w = std::stoi(token()), h = std::stoi(token());
    ++at;
    size_t stride = (static_cast<size_t>(w) + 7) / 8;
    EXPECT_EQ(file.size(), at + stride * h);
    pages.push_back(zpl::Bitmap::FromPackedRows(w, h, reinterpret_cast<const std::uint8_t*>(file.data()) + at, stride));
  }
  return pages;
}

// The graphic field a printer should print for a page: the page itself when it is exactly the
// 4 x 6 inch label, otherwise fitted and centred by the image-label rules.
test::GraphicField Expected(const zpl::Bitmap& page) {
  zpl::ImageLabel label = zpl::NewImageLabel(page, 4, 6, 203);
  if (page.Width() != label.Width || page.Height() != label.Height) zpl::FitImage(label);
  zpl::CenterImage(label);
  test::GraphicField f;
  f.x = label.StartingPosition.X;
  f.y = label.StartingPosition.Y;
  f.bytesPerRow = static_cast<int>(label.Image->Stride());
  f.rows = label.Image->Height();
  for (int y = 0; y < f.rows; ++y) f.bits.insert(f.bits.end(), label.Image->Row(y), label.Image->Row(y) + f.bytesPerRow);
  return f;
}

// The decoder follows the printer language, not our encoder: hand-written fields with every code.
TEST(GraphicFieldDecoder, UndoesEveryCompressionCode) {
  std::string error;
  auto fields = test::DecodeGraphicFields(
      "^XA\n^FO-3,7\n^GFA,12,12,3,JF0,\n:\nF!\nLA\n^FS\n^XZ\n"
      "^XA\n^FO1,2\n^GFA,20,20,20,gFg0\n^FS\n^XZ\n"
      "^XA\n^FO400,600\n^GFA,0,0,0,\n^FS\n^XZ\n",
      error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].x, -3);
  EXPECT_EQ(fields[0].y, 7);
  EXPECT_EQ(fields[0].rows, 4);
  EXPECT_EQ(fields[0].bits,
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA}));
  std::vector<std::uint8_t> half(10, 0xFF);
  half.resize(20, 0x00);
  EXPECT_EQ(fields[1].bits, half);
  EXPECT_EQ(fields[2].rows, 0);

  for (std::string_view bad : {"^XA\n^FO0,0\n^GFA,1,1,1,FFF\n^FS\n^XZ\n", "^XA\n^FO0,0\n^GFA,2,2,1,FF\n^FS\n^XZ\n",
                               "^XA\n^FO0,0\n^GFA,1,1,1,:\n^FS\n^XZ\n"}) {
    test::DecodeGraphicFields(bad, error);
    EXPECT_NE(error, "") << bad;
  }
}

class DocumentsThroughCupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("CUPS_SERVER").empty() || queue.empty() || captureDir.empty()) {
      GTEST_SKIP() << "no private cupsd (scripts/test-services.sh start sets CUPS_SERVER and TW_CUPS_*)";
    }
    if (!HaveGhostscript()) GTEST_SKIP() << "gs is not installed";
  }

  // Waits for the capture file that decodes to exactly `fields`; other tests print to the same
  // queue, so every new capture is tried.
  bool Arrived(const std::vector<test::GraphicField>& fields, std::string& seen) {
    std::set<fs::path> tried;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (auto& entry : fs::directory_iterator(captureDir, ec)) {
        if (!entry.path().filename().string().starts_with("conn-") || tried.contains(entry.path())) continue;
        std::string bytes = test::ReadFile(entry.path());
        if (bytes.find("^GFA") == std::string::npos) continue;
        std::string error;
        auto decoded = test::DecodeGraphicFields(bytes, error);
        if (!error.empty()) continue;  // possibly still being written
        tried.insert(entry.path());
        if (decoded == fields) return true;
        seen += entry.path().filename().string() + ": " + std::to_string(decoded.size()) + " fields\n";
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  static std::string Marker() {
    return std::to_string(::getpid()) + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  }

  std::string queue = Env("TW_CUPS_QUEUE");
  std::string captureDir = Env("TW_CUPS_CAPTURE_DIR");
  test::TempDir dir{"tw-documents"};
};

TEST_F(DocumentsThroughCupsTest, TwoPageLabelDocumentArrivesAsGhostscriptsOwnPages) {
  std::string pdf = MakePdf(dir, {{288, 432}, {288, 432}}, Marker());
  auto pages = GhostscriptPages(dir, pdf);
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].Width(), 812);
  ASSERT_EQ(pages[0].Height(), 1218);
  ASSERT_NE(pages[0], pages[1]);

  log::Capture capture;
  twprint::Printer(queue).Print(pdf);
  EXPECT_EQ(capture.Messages().size(), 1u) << capture.Text();  // the command line, nothing wrong

  std::vector<test::GraphicField> expected = {Expected(pages[0]), Expected(pages[1])};
  EXPECT_EQ(expected[0].x, 0);
  EXPECT_EQ(expected[0].y, 0);
  std::string seen;
  EXPECT_TRUE(Arrived(expected, seen)) << "no capture holds the two pages as one job\n" << seen;
}

TEST_F(DocumentsThroughCupsTest, OtherPageSizesAreFittedAndCentredOnTheLabel) {
  // A 2 x 1 inch page fits as it is; a letter page is scaled down to the label.
  std::string pdf = MakePdf(dir, {{144, 72}, {612, 792}}, Marker());
  auto pages = GhostscriptPages(dir, pdf);
  ASSERT_EQ(pages.size(), 2u);

  twprint::Printer(queue).Print(pdf);

  std::vector<test::GraphicField> expected = {Expected(pages[0]), Expected(pages[1])};
  EXPECT_EQ(expected[0].x, 406 - pages[0].Width() / 2);
  EXPECT_EQ(expected[1].rows, 1200);
  std::string seen;
  EXPECT_TRUE(Arrived(expected, seen)) << seen;
}

// The whole way a user meets it: a PDF label posted to the running service reaches the printer
// as Ghostscript's own pages.
TEST_F(DocumentsThroughCupsTest, PdfPostedToTheServicePrintsItsPagesAsOneJob) {
  std::string pdf = MakePdf(dir, {{288, 432}, {288, 432}}, Marker());
  auto pages = GhostscriptPages(dir, pdf);
  ASSERT_EQ(pages.size(), 2u);

  test::TempDir home{"tw-documents-service"};
  int port = test::FreePort();
  test::WriteFile(home / "config.json", R"({"host": "127.0.0.1", "port": ")" + std::to_string(port) +
                                            R"(", "printer": ")" + queue + R"("})");
  test::ServiceProcess service(home.path());
  ASSERT_TRUE(service.WaitForBanner()) << service.Output();
  std::string body = "label=";
  for (char c : util::EncodeBase64(pdf)) {
    if (c == '+') body += "%2B";
    else if (c == '/') body += "%2F";
    else if (c == '=') body += "%3D";
    else body += c;
  }
  auto reply = test::Post("http://127.0.0.1:" + std::to_string(port) + "/", body, "application/x-www-form-urlencoded");
  EXPECT_EQ(reply.status, 200) << reply.body;

  std::string seen;
  EXPECT_TRUE(Arrived({Expected(pages[0]), Expected(pages[1])}, seen)) << seen << "\nlog:\n" << service.Log();
}

// Documents Ghostscript cannot print: the failure and Ghostscript's words are logged, and nothing
// reaches the printer.
TEST(DocumentFailures, BrokenEmptyAndPagelessDocumentsLogTheFailureAndPrintNothing) {
  if (!HaveGhostscript()) GTEST_SKIP() << "gs is not installed";
  struct Case {
    std::string name, data, reason;
  };
  const Case cases[] = {
      {"broken PDF", "%PDF-1.4\nthis is not a pdf at all\n", "exit status 1"},
      {"empty file", "", "no page rendered"},
      {"PDF without pages",
       "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
       "no page rendered"},
  };
  for (const auto& c : cases) {
    auto spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"Zebra"});
    printer::ScopedSpooler use(spooler);
    log::Capture capture;
    twprint::Printer("Zebra").Print(c.data);
    auto messages = capture.Messages();
    ASSERT_GE(messages.size(), 2u) << c.name;
    EXPECT_THAT(messages[0], StartsWith("[gs ")) << c.name;
    EXPECT_EQ(messages[1], "Error printing regular (non-raw) document: " + c.reason) << c.name;
    EXPECT_TRUE(spooler->Calls().empty()) << c.name << ": something was printed";
  }
}


// The pids of the service's Ghostscript runs still alive (a zombie runs no more).
std::vector<int> GhostscriptsOf(pid_t service) {
  std::vector<int> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string stat = test::ReadFile(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 5) continue;
    std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    char state = stat[close + 2];
    int ppid = std::atoi(stat.c_str() + close + 4);
    if (ppid == service && comm == "gs" && state != 'Z') found.push_back(std::stoi(name));
  }
  return found;
}

// Waits up to `timeout` for the service's Ghostscript runs to be gone.
bool GhostscriptGone(pid_t service, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!GhostscriptsOf(service).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

long StatusKB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

std::string FormEncoded(std::string_view name, std::string_view data) {
  std::string body = std::string(name) + "=";
  for (char c : util::EncodeBase64(data)) {
    if (c == '+') body += "%2B";
    else if (c == '/') body += "%2F";
    else if (c == '=') body += "%3D";
    else body += c;
  }
  return body;
}

// Documents written to hurt: the real service with the real Ghostscript, printing to a queue of
// the test's own, with the limits lowered through the variable only tests set.
class HostileDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("CUPS_SERVER").empty()) GTEST_SKIP() << "no private cupsd: start the test services first";
    if (!HaveGhostscript()) GTEST_SKIP() << "gs is not installed";
    ASSERT_TRUE(queue.Ok()) << "lpadmin could not create the capture queue";
    fs::create_directory(home / "tmp");
    test::WriteFile(home / "config.json", R"({"host": "127.0.0.1", "port": ")" + std::to_string(port) +
                                              R"(", "printer": ")" + queue.Name() + R"(", "open_browser": false})");
    service.emplace(home.path(), std::map<std::string, std::string>{
                                     {"TW_TEST_GHOSTSCRIPT_LIMITS", Limits()},
                                     {"TMPDIR", (home / "tmp").string()}});
    ASSERT_TRUE(service->WaitForBanner()) << service->Output();
  }

  // A short time limit for the loops; a long run takes longer on a busy machine.
  virtual std::string Limits() const { return "seconds=4,pages=6000"; }

  std::optional<test::HttpResponse> PostDocument(std::string_view ps, std::chrono::milliseconds timeout = 60s) {
    test::HttpRequest request("POST", "http://127.0.0.1:" + std::to_string(port) + "/", FormEncoded("label", ps));
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.timeout = timeout;
    return test::Http(request);
  }

  test::TempDir home{"tw-hostile"};
  int port = test::FreePort();
  test::CaptureQueue queue{"tw_hostile_" + std::to_string(::getpid())};
  std::optional<test::ServiceProcess> service;
};

TEST_F(HostileDocumentsTest, EndlessLoopIsKilledAtTheTimeLimitAndPrintsNothing) {
  auto reply = PostDocument("%!PS-Adobe-3.0\n<< /PageSize [288 432] >> setpagedevice showpage { } loop\n");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(GhostscriptGone(service->Pid(), 5s));
  EXPECT_THAT(service->Log(), ::testing::HasSubstr(
                                  "Error printing regular (non-raw) document: time limit of 4 s reached"));
  EXPECT_TRUE(queue.WaitFor(0, 1, 3s).empty()) << "the page before the loop printed";
}

TEST_F(HostileDocumentsTest, ClientLeavingKillsItsGhostscript) {
  auto reply = PostDocument("%!PS-Adobe-3.0\n{ } loop\n", 1s);
  EXPECT_FALSE(reply) << "the loop was answered";
  // Before the time limit could have ended it.
  EXPECT_TRUE(GhostscriptGone(service->Pid(), 2s)) << service->Log();
  EXPECT_THAT(service->Log(),
              ::testing::HasSubstr("Error printing regular (non-raw) document: the client went away"));
}

TEST_F(HostileDocumentsTest, DocumentCannotDeleteFilesInTheTemporaryFolder) {
  const fs::path victim = home / "tmp" / "victim.txt";
  test::WriteFile(victim, "another request's upload");
  std::string ps = "%!PS-Adobe-3.0\n(" + victim.string() + ") deletefile\n(" + (home / "tmp").string() +
                   "/*) { deletefile } 256 string filenameforall\nshowpage\n";
  ASSERT_TRUE(PostDocument(ps));
  EXPECT_EQ(test::ReadFile(victim), "another request's upload");
}

// A service stopped while a document renders, by /shutdown or by kill -9, takes its Ghostscript
// along (nothing else would stop it: the time limit is the service's to enforce), and its next
// start clears what the stopped run left behind: the document's folder and a half-written save.
TEST_F(HostileDocumentsTest, StoppedServiceTakesItsGhostscriptAlongAndTheNextStartTidiesUp) {
  auto documentFolders = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(home / "tmp")) {
      n += e.path().filename().string().starts_with("twprint-");
    }
    return n;
  };
  for (const std::string stop : {"GET /shutdown", "kill -9"}) {
    SCOPED_TRACE(stop);
    // Orphans come to this process, so that it sees them end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::thread client([&] { PostDocument("%!PS-Adobe-3.0\n{ } loop\n", 30s); });
    std::vector<int> rendering;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      rendering = GhostscriptsOf(service->Pid());
      if (!rendering.empty()) break;
      std::this_thread::sleep_for(50ms);
    }
    if (!rendering.empty() && stop == "GET /shutdown") {
      test::Http(test::HttpRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/shutdown"));
      EXPECT_TRUE(service->WaitForExit(10s)) << service->Log();
    }
    service->Kill();
    client.join();
    const bool gone = GhostscriptGone(::getpid(), 5s);
    for (int gs : rendering) {
      ::kill(gs, SIGKILL);
      ::waitpid(gs, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_FALSE(rendering.empty()) << "Ghostscript never started: " << service->Log();
    EXPECT_TRUE(gone) << "Ghostscript still running 5 s after its service stopped";

    const int left = documentFolders();
    EXPECT_LE(left, 1);
    test::WriteFile(home / ".config.json.k1lLed", "{\"host\": ");
    service.emplace(home.path(), std::map<std::string, std::string>{{"TW_TEST_GHOSTSCRIPT_LIMITS", Limits()},
                                                                     {"TMPDIR", (home / "tmp").string()}});
    ASSERT_TRUE(service->WaitForBanner()) << service->Output();
    EXPECT_EQ(documentFolders(), 0);
    EXPECT_FALSE(fs::exists(home / ".config.json.k1lLed"));
    EXPECT_TRUE(fs::exists(home / "config.json"));
    EXPECT_THAT(service->Log(), ::testing::HasSubstr("Removed 1 unfinished saves of config.json"));
    if (left == 1) {
      EXPECT_THAT(service->Log(), ::testing::HasSubstr("Removed 1 document folders of stopped services"));
    }
  }
}

// Thousands of pages stream through: memory holds a page at a time, and a document that fails at
// its end takes all its pages back.
class LongDocumentsTest : public HostileDocumentsTest {
 protected:
  std::string Limits() const override { return "seconds=300,pages=6000"; }
};

TEST_F(LongDocumentsTest, FiveThousandPagesStayInBoundedMemoryAndFailingPrintsNothing) {
  const long idle = StatusKB(service->Pid(), "VmRSS");
  std::ofstream(std::string("/proc/") + std::to_string(service->Pid()) + "/clear_refs") << "5";
  auto reply = PostDocument(
      "%!PS-Adobe-3.0\n<< /PageSize [288 432] >> setpagedevice\n"
      "1 1 5000 { pop 20 20 moveto 100 100 lineto stroke showpage } for\nnosuchoperator\n");
  ASSERT_TRUE(reply);
  const long peak = StatusKB(service->Pid(), "VmHWM");
  std::string log = service->Log();
  EXPECT_THAT(log, ::testing::HasSubstr("Error printing regular (non-raw) document: exit status 1"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("limit")));
  EXPECT_LT(peak - idle, 64 * 1024) << "peak " << peak << " kB, idle " << idle << " kB";
  EXPECT_TRUE(queue.WaitFor(0, 1, 5s).empty()) << "pages of the failed document printed";
}

}  // namespace
}  // namespace tw
