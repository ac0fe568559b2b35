#include "zpl/packlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "configuration/config.h"
#include "printer/testing/recording_spooler.h"
#include "unit/httpd/handler_harness.h"
#include "util/log.h"
#include "webserver/handlers.h"
#include "embed/file_tree.h"
#include "webserver/cors.h"
#include "webserver/site.h"

namespace tw::webserver {
namespace {

class Packlist : public ::testing::Test {
 protected:
  void SetUp() override {
    config.SetPrinter("zebra");
  }

  test::CurlReply Send(const std::string& method, const std::string& body) {
    return test::CurlRequest(server.URL("/packlist"), {"Content-Type: text/plain"}, [&](CURL* curl) {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      // Bodies go with a Content-Length, even an empty one, as browsers send them.
      if (method != "GET" && method != "HEAD") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      }
    });
  }

  static std::string Slip(std::string_view json) {
    zpl::PackList slip;
    zpl::ReadPackList(json, slip);
    return slip.Generate();
  }

  configuration::Config config;
  Site site{config, embed::Content()};
  std::shared_ptr<printer::RecordingSpooler> spooler =
      std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra", "other"});
  printer::ScopedSpooler useSpooler{spooler};
  log::Capture logs;
  std::vector<std::pair<std::string, std::string>> lastHeaders;
  test::HandlerServer server{[this](Request& request, Reply& reply) {
    cors::PacklistRoute(reply);  // the route's header set, as the route table gives it
    packlist(site, request, reply);
    lastHeaders = reply.Headers();
  }};
};

TEST_F(Packlist, PreflightGetsTheHeadersAlone) {
  auto reply = Send("OPTIONS", "{}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(lastHeaders, (std::vector<std::pair<std::string, std::string>>{
                             {"Access-Control-Allow-Origin", "*"},
                             {"Content-Type", "application/json"},
                             {"Access-Control-Allow-Methods", "PUT, POST, GET, OPTIONS"},
                             {"Access-Control-Allow-Headers",
                              "Content-Type, Access-Control-Allow-Headers, Authorization, X-Requested-With, Accept"},
                             {"Access-Control-Allow-Private-Network", "true"},
                             {"Access-Control-Expose-Headers", "Tarnwell-Job, Tarnwell-Printer-Problem, Tarnwell-Error"},
                         }));
  EXPECT_TRUE(spooler->Documents().empty());
  EXPECT_EQ(site.labelsPrinted.load(), 0);
}

TEST_F(Packlist, EveryOtherRequestPrintsWhatWasReadAndSaysHowReadingWent) {
  const std::string items = R"({"order_number":"A-1","items":[{"Sku":"S1","Price":"2.5","Qty":2}]})";
  struct Case {
    std::string method, body;
    std::string reply;                       // exact, or a prefix when it ends in "*"
    std::optional<std::string> printedFrom;  // none: a body with no slip in it prints nothing
  };
  const Case cases[] = {
      {"POST", "{}", R"({"Status":"OK","Message":""})", "{}"},
      {"POST", "", R"({"Status":"Error","Message":"EOF"})", std::nullopt},
      {"GET", "", R"({"Status":"Error","Message":"EOF"})", std::nullopt},
      {"PUT", R"({"order_number":"7"} trailing <stuff>)", R"({"Status":"OK","Message":""})", R"({"order_number":"7"})"},
      {"POST", "<xml/>", R"({"Status":"Error","Message":*)", std::nullopt},
      {"POST", "null", R"({"Status":"Error","Message":"no packing slip in the request"})", std::nullopt},
      {"POST", "[1,2]", R"({"Status":"Error","Message":"json: cannot unmarshal array into value of type PackList"})",
       std::nullopt},
      {"DELETE", items, R"({"Status":"Error","Message":*)", items},
  };
  std::int64_t count = 0;
  for (const auto& c : cases) {
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra"});
    printer::ScopedSpooler use(spooler);
    auto reply = Send(c.method, c.body);
    EXPECT_EQ(reply.status, 200) << c.method << " " << c.body;
    if (c.reply.ends_with('*')) {
      EXPECT_TRUE(reply.body.starts_with(c.reply.substr(0, c.reply.size() - 1))) << reply.body;
    } else {
      EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.body;
    }
    if (c.body.starts_with('<')) {
      EXPECT_THAT(reply.body, ::testing::HasSubstr("\\u003c"));
      EXPECT_EQ(reply.body.find('<'), std::string::npos) << reply.body;
    }
    if (!c.printedFrom) {
      EXPECT_TRUE(spooler->Documents().empty()) << "a blank slip printed for " << c.body;
      EXPECT_EQ(site.labelsPrinted.load(), count);
      EXPECT_EQ(reply.All("Tarnwell-Job").size(), 0u);
      continue;
    }
    ASSERT_EQ(spooler->Documents().size(), 1u) << c.method << " " << c.body;
    EXPECT_EQ(spooler->Documents()[0].data, Slip(*c.printedFrom)) << c.method << " " << c.body;
    EXPECT_EQ(spooler->Documents()[0].printer, "zebra");
    EXPECT_EQ(site.labelsPrinted.load(), ++count);
    EXPECT_EQ(reply.All("Tarnwell-Job").size(), 1u) << "the slip's job id";
  }
  // The quoted price leaves that one field at 0; the rest of the record prints as sent.
  EXPECT_THAT(Slip(items), ::testing::HasSubstr("A-1"));
}

TEST_F(Packlist, PrinterMemberAppliesToThatSlipOnly) {
  Send("POST", R"({"printer":"other"})");
  Send("POST", "{}");
  auto docs = spooler->Documents();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].printer, "other");
  EXPECT_EQ(docs[1].printer, "zebra");
  EXPECT_EQ(config.Printer(), "zebra");
  auto messages = logs.Messages();
  EXPECT_THAT(messages, ::testing::Contains("Sending print job to: printer: `other`"));
  EXPECT_THAT(messages, ::testing::Contains("Sending print job to: printer: `zebra`"));
  EXPECT_THAT(messages, ::testing::Contains("Number of labels printed increased to: 2"));
}

TEST_F(Packlist, HeadSendsNoBodyAndPrintsNothingFromItsEmptyBody) {
  auto reply = Send("HEAD", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_TRUE(spooler->Documents().empty());
}

// A slip the spooler did not take is an error with the printer and the spooler's reason, and
// is not counted; the sender may try again.
TEST_F(Packlist, PrintFailureAnswers502WithTheReasonAndIsNotCounted) {
  struct Case {
    std::string name, body, failing, reply;
  };
  const Case cases[] = {
      {"unknown printer", R"({"printer":"nowhere","order_number":"1"})", "",
       R"({"Status":"Error","Message":"Printing failed: \"nowhere\": The printer name is invalid."})"},
      {"spooler refuses the job", R"({"order_number":"1"})", "EndDocument",
       R"({"Status":"Error","Message":"Printing failed: \"zebra\": EndDocument failed: client-error-not-possible"})"},
      // A wrong-typed field does not matter once printing failed: the failure is what the sender must know.
      {"wrong type and unknown printer", R"({"printer":"nowhere","tax":"x"})", "",
       R"({"Status":"Error","Message":"Printing failed: \"nowhere\": The printer name is invalid."})"},
  };
  for (const auto& c : cases) {
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra"});
    if (!c.failing.empty()) spooler->FailOn(c.failing, Error("client-error-not-possible"));
    printer::ScopedSpooler use(spooler);
    auto reply = Send("POST", c.body);
    EXPECT_EQ(reply.status, 502) << c.name;
    EXPECT_EQ(reply.body, c.reply) << c.name;
    EXPECT_EQ(reply.All("Tarnwell-Job").size(), 0u) << c.name;
    EXPECT_EQ(site.labelsPrinted.load(), 0) << c.name;
  }
}

}  // namespace
}  // namespace tw::webserver
