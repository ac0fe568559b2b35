#include "webserver/print_labels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "configuration/config.h"
#include "ghostscript/ghostscript.h"
#include "printer/testing/recording_spooler.h"
#include "support/temp_dir.h"
#include "unit/httpd/handler_harness.h"
#include "util/base64.h"
#include "util/log.h"
#include "webserver/handlers.h"
#include "embed/file_tree.h"
#include "webserver/cors.h"
#include "webserver/site.h"
#include "zpl/decode.h"

namespace tw::webserver {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// 16 x 3 RGB: rows 0 and 1 are 8 black dots then 8 white ones, row 2 is white.
constexpr std::string_view kStripesPNG =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAADCAIAAAAV0xgDAAAAFUlEQVR42mNgwAH+4wAMJGv4TyIAAKUHX6Ed2QWdAAAAAElFTkSuQmCC";
// 8 x 1 RGBA, every pixel white but fully transparent.
constexpr std::string_view kTransparentPNG =
    "iVBORw0KGgoAAAANSUhEUgAAAAgAAAABCAYAAADjAO9DAAAAD0lEQVR42mP4//8/Az4MAJaYF+nMVyhNAAAAAElFTkSuQmCC";

std::string B64(std::string_view bytes) { return util::EncodeBase64(bytes); }

struct Job {
  std::string printer;
  std::string data;
  bool operator==(const Job&) const = default;
};
void PrintTo(const Job& j, std::ostream* os) { *os << "{" << j.printer << ": " << log::Quote(j.data) << "}"; }

class PrintPost : public ::testing::Test {
 protected:
  void SetUp() override {
    config.SetPrinter("zebra");
  }

  std::vector<Job> Jobs() const {
    std::vector<Job> jobs;
    for (const auto& d : spooler->Documents()) jobs.push_back({d.printer, d.data});
    return jobs;
  }
  std::vector<std::string> Logged(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& m : logs.Messages()) {
      if (m.starts_with(prefix)) out.push_back(m);
    }
    return out;
  }

  // Posts a URL-encoded body, as an HTML form without a file input does.
  test::CurlReply Post(const std::string& body, const std::string& query = "") {
    return test::CurlPost(server.URL("/" + query), "application/x-www-form-urlencoded", body);
  }

  configuration::Config config;
  Site site{config, embed::Content()};
  std::shared_ptr<printer::RecordingSpooler> spooler =
      std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra", "other"});
  printer::ScopedSpooler useSpooler{spooler};
  log::Capture logs;
  // The route's header set, then the handler, as the route table serves "/".
  test::HandlerServer server{[this](Request& request, Reply& reply) {
    cors::PrintRoute(reply);
    printPost(site, request, reply);
  }};
};

std::string Field(std::string_view name, std::string_view value) {
  std::string out;
  for (std::string_view part : {name, std::string_view("="), value}) {
    for (unsigned char c : part) {
      if (std::isalnum(c) || c == '=' || c == '_' || c == '.' || c == '-') {
        out += static_cast<char>(c);
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
  }
  return out;
}

// The job ids of a reply: one Tarnwell-Job header, the ids comma-separated.
std::vector<std::string> JobIds(const test::CurlReply& reply) {
  auto headers = reply.All("Tarnwell-Job");
  EXPECT_LE(headers.size(), 1u) << "one header for all ids";
  std::vector<std::string> ids;
  if (headers.empty()) return ids;
  std::string_view rest = headers[0];
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view id = rest.substr(0, comma);
    while (id.starts_with(' ')) id.remove_prefix(1);
    ids.emplace_back(id);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return ids;
}

std::string Body(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (auto [k, v] : fields) out += (out.empty() ? "" : "&") + Field(k, v);
  return out;
}

TEST_F(PrintPost, LabelsPrintInKeyOrderThenCount) {
  auto reply = Post(Body({{"label", B64("^XA^FDfour^XZ")},
                          {"label[]", B64("^XA^FDone^XZ")},
                          {"label[]", B64("^XA^FDtwo^XZ")},
                          {"label[]", B64("^XA^FDthree^XZ")}}),
                    "?label=" + B64("five"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_THAT(Jobs(), ElementsAre(Job{"zebra", "^XA^FDone^XZ"}, Job{"zebra", "^XA^FDtwo^XZ"},
                                  Job{"zebra", "^XA^FDthree^XZ"}, Job{"zebra", "^XA^FDfour^XZ"}, Job{"zebra", "five"}));
  EXPECT_THAT(Logged("Number of labels printed"),
              ElementsAre("Number of labels printed increased to: 1", "Number of labels printed increased to: 2",
                          "Number of labels printed increased to: 3", "Number of labels printed increased to: 4",
                          "Number of labels printed increased to: 5"));
  EXPECT_EQ(site.labelsPrinted.load(), 5);
  EXPECT_EQ(reply.All("Access-Control-Allow-Origin"), std::vector<std::string>{"*"});
  EXPECT_EQ(reply.All("Access-Control-Allow-Methods"), std::vector<std::string>{"PUT, POST, GET, OPTIONS, HEAD"});
}

TEST_F(PrintPost, RepliesAndRedirects) {
  struct Case {
    std::string name;
    std::string body;
    long status;
    std::string location;  // "" when none
    std::string replyBody;
    size_t jobs;
  };
  const std::string good = B64("^XA^XZ");
  const Case cases[] = {
      // Nothing to print is the sender's mistake (a misspelt field, an empty box), never a success.
      {"nothing to print", "", 400, "", "Nothing to print: the request has no label, label[] or file field\n", 0},
      {"nothing to print, redirected", Body({{"redirect_url", "/"}}), 400, "", "Nothing to print: the request has no label, label[] or file field\n", 0},
      {"printed and redirected", Body({{"label", good}, {"redirect_url", "/test"}}), 302, "/test", "", 1},
      {"relative target", Body({{"label", good}, {"redirect_url", "done?x=1"}}), 302, "/done?x=1", "", 1},
      {"absolute target", Body({{"label", good}, {"redirect_url", "http://127.0.0.1:9/a/../b"}}), 302,
       "http://127.0.0.1:9/a/../b", "", 1},
      // Any page may print; the browser goes back only to this service or a host it goes by.
      {"another site, after printing", Body({{"label", good}, {"redirect_url", "http://example.test/"}}), 400, "",
       "Bad redirect_url\n", 1},
      {"script address", Body({{"label", good}, {"redirect_url", "javascript:alert(1)"}}), 400, "",
       "Bad redirect_url\n", 1},
      {"bad base64 stops the redirect",
       Body({{"label[]", good}, {"label[]", "QUJD*"}, {"label", good}, {"redirect_url", "/"}}), 500, "",
       "Label was not valid base64\n", 2},
      {"each bad label adds a line", Body({{"label[]", "%%%"}, {"label", "QQ"}}), 500, "",
       "Label was not valid base64\nLabel was not valid base64\n", 0},
      {"only empty values", Body({{"label", ""}, {"label", B64("")}}), 400, "", "Nothing to print: the request has no label, label[] or file field\n", 0},
      {"line breaks inside base64", Body({{"label", "Xl\r\nhBXl\nha\r\n"}}), 200, "", "", 1},
  };
  for (const auto& c : cases) {
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra"});
    printer::ScopedSpooler use(spooler);
    auto reply = Post(c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.All("Location"),
              c.location.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.location})
        << c.name;
    EXPECT_EQ(reply.body, c.replyBody) << c.name;
    EXPECT_EQ(Jobs().size(), c.jobs) << c.name;
    if (c.status == 500) {
      EXPECT_EQ(reply.All("Content-Type"), std::vector<std::string>{"text/plain; charset=utf-8"}) << c.name;
      EXPECT_EQ(reply.All("X-Content-Type-Options"), std::vector<std::string>{"nosniff"}) << c.name;
    }
  }
  EXPECT_EQ(Logged("Unable to decode label").size(), 3u);
}

// Every label that failed adds its line; labels that printed stay printed, each with its job id in
// a header of its own; only those are counted. A bad request (500) outranks a failed printer
// (502), and neither is redirected.
TEST_F(PrintPost, FailedLabelsAreListedNotCountedAndPrintedOnesKeepTheirJobIds) {
  const std::string good = B64("^XA^XZ");
  const std::string brokenBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture";
  const std::string brokenPNG = B64(brokenBytes);
  const std::string decoderSaid = zpl::DecodeImage(brokenBytes).error().what();
  struct Case {
    std::string name;
    std::string body;
    std::string failing;  // spooler operation made to fail
    long status;
    std::vector<std::string> lines;  // the reply body, one line each
    size_t printed;                  // labels counted, and job ids sent
  };
  const Case cases[] = {
      {"unknown printer",
       Body({{"label", good}, {"printer", "nowhere"}, {"redirect_url", "/"}}),
       "",
       502,
       {R"(Printing failed: "nowhere": The printer name is invalid.)"},
       0},
      {"spooler refuses every label",
       Body({{"label[]", good}, {"label[]", good}}),
       "EndDocument",
       502,
       {R"(Printing failed: "zebra": EndDocument failed: stopped)",
        R"(Printing failed: "zebra": EndDocument failed: stopped)"},
       0},
      {"picture that does not decode, then a label that prints",
       Body({{"label[]", brokenPNG}, {"label", good}}),
       "",
       502,
       {"Printing failed: " + decoderSaid},
       1},
      {"bad base64 and a failed print: 500 wins, both listed",
       Body({{"label[]", good}, {"label[]", "QUJD*"}, {"printer", "nowhere"}}),
       "",
       500,
       {R"(Printing failed: "nowhere": The printer name is invalid.)", "Label was not valid base64"},
       0},
      {"two printed", Body({{"label[]", good}, {"label", good}}), "", 200, {}, 2},
  };
  for (const auto& c : cases) {
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra"});
    if (!c.failing.empty()) spooler->FailOn(c.failing, Error("stopped"));
    printer::ScopedSpooler use(spooler);
    site.labelsPrinted = 0;
    auto reply = Post(c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    std::string body;
    for (const auto& line : c.lines) body += line + "\n";
    EXPECT_EQ(reply.body, body) << c.name;
    EXPECT_EQ(site.labelsPrinted.load(), static_cast<std::int64_t>(c.printed)) << c.name;
    EXPECT_THAT(reply.All("Location"), IsEmpty()) << c.name;
    EXPECT_EQ(reply.All("Access-Control-Expose-Headers"), std::vector<std::string>{"Tarnwell-Job, Tarnwell-Printer-Problem, Tarnwell-Error"}) << c.name;
    auto ids = JobIds(reply);
    EXPECT_EQ(ids.size(), c.printed) << c.name;
    if (ids.size() == 2) {
      EXPECT_NE(ids[0], ids[1]) << "each label has its own job id";
    }
    if (c.status != 200) {
      EXPECT_EQ(reply.All("Content-Type"), std::vector<std::string>{"text/plain; charset=utf-8"}) << c.name;
      EXPECT_EQ(reply.All("X-Content-Type-Options"), std::vector<std::string>{"nosniff"}) << c.name;
    }
  }
}

// "together": every label of the request in one job, in print order, with one id; documents
// refused; nothing printed when one label can't be.
TEST_F(PrintPost, TogetherSendsTheRequestsLabelsAsOneJob) {
  auto reply = Post(Body({{"together", "1"},
                          {"label", B64("^XA^FDthree^XZ")},
                          {"label[]", B64("^XA^FDone^XZ")},
                          {"label[]", B64("^XA^FDtwo^XZ")}}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(Jobs(), ElementsAre(Job{"zebra", "^XA^FDone^XZ^XA^FDtwo^XZ^XA^FDthree^XZ"}));
  EXPECT_EQ(JobIds(reply).size(), 1u);
  EXPECT_EQ(site.labelsPrinted.load(), 3);
  auto record = site.jobs.Find(JobIds(reply).at(0));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->labels, 3);

  struct Case {
    std::string name, body;
    int status;
  } refused[] = {
      {"a document", Body({{"together", "y"}, {"label[]", B64("^XA^XZ")}, {"label[]", B64("%PDF-1.4\n%%EOF")}}), 400},
      {"bad base64", Body({{"together", "y"}, {"label[]", B64("^XA^XZ")}, {"label[]", "%%%"}}), 500},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Post(c.body).status, c.status) << c.name;
    EXPECT_EQ(Jobs().size(), 1u) << c.name << ": nothing more printed";
  }
}

// A request of many labels answers with one header listing every id, which clients that refuse
// more than 100 header lines still read.
TEST_F(PrintPost, ManyLabelsAnswerWithOneJobHeader) {
  std::string body;
  for (int i = 0; i < 150; ++i) body += (body.empty() ? "" : "&") + Field("label[]", B64(fmt::format("^XA^FD{}^XZ", i)));
  auto reply = Post(body);
  EXPECT_EQ(reply.status, 200);
  auto ids = JobIds(reply);
  EXPECT_EQ(ids.size(), 150u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 150u);
}

// Every failure answer carries a stable keyword beside its words.
TEST_F(PrintPost, FailuresCarryAStableKeyword) {
  struct Case {
    std::string name, body, keyword;
  } cases[] = {
      {"bad base64", Body({{"label", "%%%"}}), "bad-label"},
      {"a picture that doesn't decode", Body({{"label", B64("\x89PNG\r\n\x1a\nbroken")}}), "bad-label"},
      {"unknown printer", Body({{"label", B64("^XA^XZ")}, {"printer", "nowhere"}}), "printer-not-found"},
  };
  for (const auto& c : cases) {
    auto reply = Post(c.body);
    EXPECT_EQ(reply.All("Tarnwell-Error"), std::vector<std::string>{c.keyword}) << c.name << ": " << reply.body;
  }
  // The spooler's reasons, as CUPS and winspool word them.
  EXPECT_EQ(SpoolerErrorKeyword("cannot connect to the print server at /run/cups/cups.sock"), "spooler-down");
  EXPECT_EQ(SpoolerErrorKeyword("StartDocument failed: Destination \"z\" is not accepting jobs."), "printer-rejecting");
  EXPECT_EQ(SpoolerErrorKeyword("The printer or class does not exist."), "printer-not-found");
}

TEST_F(PrintPost, PrinterFieldAppliesToThisRequestOnly) {
  Post(Body({{"printer", "other"}, {"label[]", B64("A")}, {"label", B64("B")}}));
  Post(Body({{"label", B64("C")}}));
  EXPECT_THAT(Jobs(), ElementsAre(Job{"other", "A"}, Job{"other", "B"}, Job{"zebra", "C"}));
  EXPECT_EQ(config.Printer(), "zebra");
}

// What reaches the printer for each kind of payload.
TEST_F(PrintPost, PayloadsAreClassifiedBySniffing) {
  const std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0\x01\0\x00\x01", 8);
  struct Case {
    std::string name;
    std::string payload;
    std::string printed;  // "" when nothing may print
  };
  const Case cases[] = {
      {"ZPL prints raw", "^XA^FO50,50^FDHello^FS^XZ", "^XA^FO50,50^FDHello^FS^XZ"},
      {"EPL2 prints raw", "N\nA50,0,0,1,1,1,N,\"Hi\"\nP1\n", "N\nA50,0,0,1,1,1,N,\"Hi\"\nP1\n"},
      {"DPL prints raw", std::string("\x02L\nD11\n121100000500050Hi\nE\n"),
       std::string("\x02L\nD11\n121100000500050Hi\nE\n")},
      {"HTML prints raw", "<html><body>x</body></html>", "<html><body>x</body></html>"},
      {"TIFF is not sniffed as a picture", tiff, tiff},
      {"PNG becomes a graphic label", *util::DecodeBase64(kStripesPNG),
       "^XA\n^FO392,599\n^GFA,6,6,2,HF,:,\n^FS\n^XZ\n"},
      {"transparent PNG prints white", *util::DecodeBase64(kTransparentPNG),
       "^XA\n^FO396,600\n^GFA,1,1,1,,\n^FS\n^XZ\n"},
      {"a broken picture prints nothing", std::string("\x89PNG\r\n\x1a\nbroken", 14), ""},
  };
  for (const auto& c : cases) {
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra"});
    printer::ScopedSpooler use(spooler);
    site.labelsPrinted = 0;
    auto reply = Post(Body({{"label", B64(c.payload)}, {"label", B64("^XA^XZ")}}));
    // A picture that prints nothing is a failed label.
    EXPECT_EQ(reply.status, c.printed.empty() ? 502 : 200) << c.name;
    std::vector<Job> want;
    if (!c.printed.empty()) want.push_back({"zebra", c.printed});
    want.push_back({"zebra", "^XA^XZ"});  // the request's next label prints either way
    EXPECT_THAT(Jobs(), ElementsAreArray(want)) << c.name;
    EXPECT_EQ(site.labelsPrinted.load(), static_cast<std::int64_t>(want.size())) << c.name;
  }
  EXPECT_EQ(Logged("Unable to decode uploaded image").size(), 1u);
  EXPECT_EQ(Logged("Detected graphic image, converting to 4x6").size(), 3u);
}

// The expected labels are worked out by hand from the stripes picture: 16 x 3 dots, the left
// half of the top two rows inked, so a row is "FF00" ("HF,") and the second repeats (":").
TEST_F(PrintPost, ImageOptionsPlaceAndShapeThePicture) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    std::string zpl;
  };
  const std::string rotatedAndStretched = "^XA\n^FO-395,-595\n^GFA,120000,120000,100,iL01!" + std::string(599, ':') +
                                          "," + std::string(599, ':') + "\n^FS\n^XZ\n";
  const Case cases[] = {
      {"centred on a 4x6 label", {}, "^XA\n^FO392,599\n^GFA,6,6,2,HF,:,\n^FS\n^XZ\n"},
      {"starting point",
       {{"starting_point_x", "10"}, {"starting_point_y", "20"}},
       "^XA\n^FO10,20\n^GFA,6,6,2,HF,:,\n^FS\n^XZ\n"},
      {"half a starting point centres", {{"starting_point_x", "10"}}, "^XA\n^FO392,599\n^GFA,6,6,2,HF,:,\n^FS\n^XZ\n"},
      {"empty half centres",
       {{"starting_point_x", "10"}, {"starting_point_y", ""}},
       "^XA\n^FO392,599\n^GFA,6,6,2,HF,:,\n^FS\n^XZ\n"},
      {"non-numeric starting value is 0",
       {{"starting_point_x", "left"}, {"starting_point_y", "+5"}},
       "^XA\n^FO0,5\n^GFA,6,6,2,HF,:,\n^FS\n^XZ\n"},
      // Ink edges: top 0, bottom 1, left 0, right 7, so the crop keeps 7 x 1 inked dots.
      {"auto_crop with any value crops", {{"auto_crop", "false"}}, "^XA\n^FO397,600\n^GFA,1,1,1,FE\n^FS\n^XZ\n"},
      {"empty auto_crop does not", {{"auto_crop", ""}}, "^XA\n^FO392,599\n^GFA,6,6,2,HF,:,\n^FS\n^XZ\n"},
      {"non-numeric sizes mean 4x6 at 200 dpi",
       {{"label_width", "wide"}, {"label_height", "2"}, {"dpi", "x"}},
       "^XA\n^FO392,599\n^GFA,6,6,2,HF,:,\n^FS\n^XZ\n"},
      {"4x3 at 203 dpi",
       {{"label_width", "4"}, {"label_height", "3"}, {"dpi", "203"}},
       "^XA\n^FO398,303\n^GFA,6,6,2,HF,:,\n^FS\n^XZ\n"},
      // A 10 x 10 dot label: the landscape picture is turned to 3 x 16, still too tall, so it is
      // stretched to 800 x 1200: columns 267..799 and rows 0..599 inked.
      {"too large: turned, then stretched",
       {{"label_width", "0.05"}, {"label_height", "0.05"}, {"dpi", "200"}},
       rotatedAndStretched},
  };
  for (const auto& c : cases) {
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra"});
    printer::ScopedSpooler use(spooler);
    std::string body = Field("label", std::string(kStripesPNG));
    for (auto [k, v] : c.fields) body += "&" + Field(k, v);
    Post(body);
    EXPECT_THAT(Jobs(), ElementsAre(Job{"zebra", c.zpl})) << c.name;
  }
}

TEST_F(PrintPost, NonFormBodiesPrintNothing) {
  auto reply = test::CurlPost(server.URL("/"), "application/json", R"({"label":"XlhBXlha"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.All("Tarnwell-Error"), std::vector<std::string>{"nothing-to-print"});
  EXPECT_THAT(Jobs(), IsEmpty());
  EXPECT_EQ(site.labelsPrinted.load(), 0);
}

test::CurlReply PostMultipart(const test::HandlerServer& server, const std::vector<test::MimePart>& parts) {
  return test::CurlPostMultipart(server.URL("/"), parts);
}

TEST_F(PrintPost, UploadPrintsFirstAndOncePerFileField) {
  PostMultipart(server, {{"label", B64("after"), ""}, {"file", "^XA^FDupload^XZ", "label.zpl"}});
  EXPECT_THAT(Jobs(), ElementsAre(Job{"zebra", "^XA^FDupload^XZ"}, Job{"zebra", "after"}));

  // A text field called "file" prints the upload again; without an upload it prints nothing.
  PostMultipart(server, {{"file", "again", "label.zpl"}, {"file", "ignored text", ""}});
  PostMultipart(server, {{"file", "ignored text", ""}});
  EXPECT_EQ(Jobs().size(), 4u);
  EXPECT_EQ(Jobs()[2].data, "again");
  EXPECT_EQ(Jobs()[3].data, "again");
}

// "curl -F label=@label.b64" sends the label as a file part: it holds what the field would hold.
TEST_F(PrintPost, ALabelUploadedUnderALabelFieldPrintsLikeTheField) {
  auto reply = PostMultipart(server, {{"label[]", B64("^XA^FDone^XZ") + "\n", "one.b64"},
                                      {"label", B64("^XA^FDtwo^XZ"), ""},
                                      {"label", B64("^XA^FDthree^XZ"), "three.b64"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(JobIds(reply).size(), 3u);
  EXPECT_THAT(Jobs(),
              ElementsAre(Job{"zebra", "^XA^FDone^XZ"}, Job{"zebra", "^XA^FDtwo^XZ"}, Job{"zebra", "^XA^FDthree^XZ"}));
  reply = PostMultipart(server, {{"together", "1", ""}, {"label", B64("^XA^FDfour^XZ"), "four.b64"}});
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(Jobs().size(), 4u);
  EXPECT_EQ(Jobs()[3].data, "^XA^FDfour^XZ");

  // Plain ZPL in such a part is no base64, said as for the field, instead of a silent 200.
  reply = PostMultipart(server, {{"label", "^XA^FDraw^XZ", "raw.zpl"}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Label was not valid base64\n");
  EXPECT_EQ(Jobs().size(), 4u);
}

TEST_F(PrintPost, DocumentsGoToGhostscriptForTheChosenPrinter) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-in for Ghostscript is a shell script";
#endif
  test::TempDir dir;
  auto script = dir / "gs";
  // The stand-in keeps the document and renders one 8 x 1 black page, as Ghostscript's bitmap
  // output would, so the page reaches the chosen printer as a label.
  test::WriteFile(script, "#!/bin/sh\nfor a; do last=$a; done\ncp \"$last\" '" + (dir / "doc").string() +
                              "'\nprintf 'P4\\n8 1\\n\\377'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::string previous = ghostscript::SetProgramForTesting(script.string());
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  Post(Body({{"printer", "other"}, {"label", B64(pdf)}}));
  ghostscript::SetProgramForTesting(previous);

  EXPECT_EQ(test::ReadFile(dir / "doc"), pdf);
  auto jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].printer, "other");
  EXPECT_THAT(jobs[0].data, ::testing::HasSubstr("^GFA,"));
  EXPECT_EQ(Logged("Detected PDF, sending to printer without raw option").size(), 1u);
  EXPECT_EQ(site.labelsPrinted.load(), 1);
}

TEST(AbsoluteRedirectTarget, FollowsTheRequestPath) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"/", "/", "/"},
      {"/", "test", "/test"},
      {"/a/b", "c", "/a/c"},
      {"/a/b", "../c/", "/c/"},
      {"/", "/x/./y/../z?q=1&r=../", "/x/z?q=1&r=../"},
      {"/", "https://shop.test/done", "https://shop.test/done"},
      {"/", "//shop.test/done", "//shop.test/done"},
      {"/", "mailto:a@b", "mailto:a@b"},
  };
  for (auto [path, target, want] : cases) EXPECT_EQ(AbsoluteRedirectTarget(path, target), want) << target;
}

}  // namespace
}  // namespace tw::webserver
