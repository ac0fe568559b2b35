#include "zpl/packlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "configuration/config.h"
#include "embed/file_tree.h"
#include "printer/testing/recording_spooler.h"
#include "unit/httpd/handler_harness.h"
#include "util/log.h"
#include "webserver/cors.h"
#include "webserver/handlers.h"
#include "webserver/site.h"

namespace tw::webserver {
namespace {

class Packlist : public ::testing::Test {
 protected:
  void SetUp() override { config.SetPrinter("zebra"); }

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
  EXPECT_EQ(lastHeaders,
            (std::vector<std::pair<std::string, std::string>>{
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

TEST_F(Packlist, ASlipThatReadsWholePrintsAndSaysOK) {
  struct Case {
    std::string method, body, printedFrom;
  };
  const Case cases[] = {
      {"POST", "{}", "{}"},
      {"PUT", R"({"order_number":"7"} trailing <stuff>)", R"({"order_number":"7"})"},
      {"DELETE", R"({"order_number":"A-1","items":[{"Sku":"S1","Price":2.5,"Qty":2}]})",
       R"({"order_number":"A-1","items":[{"Sku":"S1","Price":2.5,"Qty":2}]})"},
  };
  std::int64_t count = 0;
  for (const auto& c : cases) {
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra"});
    printer::ScopedSpooler use(spooler);
    auto reply = Send(c.method, c.body);
    EXPECT_EQ(reply.status, 200) << c.method << " " << c.body;
    EXPECT_EQ(reply.body, R"({"Status":"OK","Message":""})") << c.body;
    EXPECT_TRUE(reply.All("Tarnwell-Error").empty()) << c.body;
    ASSERT_EQ(spooler->Documents().size(), 1u) << c.method << " " << c.body;
    EXPECT_EQ(spooler->Documents()[0].data, Slip(c.printedFrom)) << c.method << " " << c.body;
    EXPECT_EQ(spooler->Documents()[0].printer, "zebra");
    EXPECT_EQ(site.labelsPrinted.load(), ++count);
    EXPECT_EQ(reply.All("Tarnwell-Job").size(), 1u) << "the slip's job id";
  }
}

// Shops send order numbers, postcodes, phone numbers and SKUs as numbers as often as as text:
// each prints as its JSON text, exactly as written.
TEST_F(Packlist, NumbersWhereTheSlipHoldsTextPrintAsWritten) {
  struct Case {
    std::string_view field, body, printed;
  };
  const Case cases[] = {
      {"order number", R"({"order_number":1001})", "1001"},
      {"postcode", R"({"to_address":{"Postcode":97477}})", "97477"},
      {"phone in a custom field", R"({"custom_fields":[{"key":"Phone","value":5415550100}]})", "5415550100"},
      {"SKU", R"({"items":[{"Sku":40012,"Qty":1,"Price":1}]})", "40012"},
      {"SKU with a fraction", R"({"items":[{"Sku":12.50,"Qty":1,"Price":1}]})", "12.50"},
      {"big order number", R"({"order_number":123456789012345678901234567890})", "123456789012345678901234567890"},
      {"exponent", R"({"user":1e3})", "1e3"},
  };
  for (const auto& c : cases) {
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra"});
    printer::ScopedSpooler use(spooler);
    auto reply = Send("POST", std::string(c.body));
    EXPECT_EQ(reply.status, 200) << c.field << ": " << reply.body;
    ASSERT_EQ(spooler->Documents().size(), 1u) << c.field;
    EXPECT_THAT(spooler->Documents()[0].data, ::testing::HasSubstr("^FD" + std::string(c.printed))) << c.field;
  }
}

// A slip that can't be read whole prints nothing and says why: the status, a keyword in
// Tarnwell-Error, and a message naming the field and what it should hold.
TEST_F(Packlist, ASlipThatCannotBeReadWholePrintsNothingAndSaysWhy) {
  struct Case {
    std::string method, body;
    std::string keyword;
    std::string message;  // exact, or a prefix when it ends in "*"
  };
  const Case cases[] = {
      {"POST", "", "nothing-to-print", "Nothing to print: the request has no packing slip"},
      {"GET", "", "nothing-to-print", "Nothing to print: the request has no packing slip"},
      {"POST", "null", "nothing-to-print", "Nothing to print: the request has no packing slip"},
      {"POST", "<xml/>", "bad-slip", "*"},
      {"POST", R"({"user":"a")", "bad-slip", "*"},
      {"POST", "[1,2]", "bad-slip", "the packing slip should be a JSON object, not an array"},
      {"POST", R"({"to_address":{"Name":{"first":"A"}}})", "bad-slip",
       R"(field \"to_address.Name\" should be text, not an object)"},
      {"POST", R"({"to_address":"1 Main St"})", "bad-slip",
       R"(field \"to_address\" should be an address object (Name, Addr1, Addr2, City, State, Postcode), not a string)"},
      {"POST", R"({"whitelabel":"yes"})", "bad-slip", R"(field \"whitelabel\" should be true or false, not a string)"},
      {"POST", R"({"whitelabel":1})", "bad-slip", R"(field \"whitelabel\" should be true or false, not a number)"},
      {"DELETE", R"({"items":[{"Sku":"S1","Price":2.5},{"Sku":"S2","Price":"3.5"}]})", "bad-slip",
       R"(field \"items[1].Price\" should be a number, not a string)"},
      {"POST", R"({"tax":"1","whitelabel":"yes"})", "bad-slip", R"(field \"tax\" should be a number, not a string)"},
      {"POST", R"({"shipping_cost":true})", "bad-slip", R"(field \"shipping_cost\" should be a number, not true)"},
      {"POST", R"({"discounts":1e999})", "bad-slip", "number overflow parsing '1e999'"},
      {"POST", R"({"items":{"Sku":"S1"}})", "bad-slip", R"(field \"items\" should be a list, not an object)"},
      {"POST", R"({"custom_fields":["Gift"]})", "bad-slip",
       R"(field \"custom_fields[0]\" should be an object with key and value, not a string)"},
      // The printer is never asked for a slip that is refused.
      {"POST", R"({"printer":"nowhere","tax":"x"})", "bad-slip", R"(field \"tax\" should be a number, not a string)"},
  };
  for (const auto& c : cases) {
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra"});
    printer::ScopedSpooler use(spooler);
    auto reply = Send(c.method, c.body);
    EXPECT_EQ(reply.status, 400) << c.method << " " << c.body;
    EXPECT_EQ(reply.All("Tarnwell-Error"), std::vector<std::string>{c.keyword}) << c.body;
    const std::string start = R"({"Status":"Error","Message":")";
    if (c.message.ends_with('*')) {
      EXPECT_TRUE(reply.body.starts_with(start + c.message.substr(0, c.message.size() - 1))) << reply.body;
    } else {
      EXPECT_EQ(reply.body, start + c.message + "\"}") << c.body;
    }
    if (c.body.starts_with('<')) {
      EXPECT_THAT(reply.body, ::testing::HasSubstr("\\u003c"));
      EXPECT_EQ(reply.body.find('<'), std::string::npos) << reply.body;
    }
    EXPECT_TRUE(spooler->Documents().empty()) << "printed for " << c.body;
    EXPECT_EQ(site.labelsPrinted.load(), 0);
    EXPECT_EQ(reply.All("Tarnwell-Job").size(), 0u);
  }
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
  EXPECT_EQ(reply.status, 400) << "as GET: no slip";
  EXPECT_EQ(reply.body, "");
  EXPECT_TRUE(spooler->Documents().empty());
}

// A slip the spooler did not take is an error with the printer and the spooler's reason, and
// is not counted; the sender may try again.
TEST_F(Packlist, PrintFailureAnswers502WithTheReasonAndIsNotCounted) {
  struct Case {
    std::string name, body, failing, reply, keyword;
  };
  const Case cases[] = {
      {"unknown printer", R"({"printer":"nowhere","order_number":"1"})", "",
       R"({"Status":"Error","Message":"Printing failed: \"nowhere\": The printer name is invalid."})",
       "printer-not-found"},
      {"spooler refuses the job", R"({"order_number":"1"})", "EndDocument",
       R"({"Status":"Error","Message":"Printing failed: \"zebra\": EndDocument failed: client-error-not-possible"})",
       "printing-failed"},
  };
  for (const auto& c : cases) {
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"zebra"});
    if (!c.failing.empty()) spooler->FailOn(c.failing, Error("client-error-not-possible"));
    printer::ScopedSpooler use(spooler);
    auto reply = Send("POST", c.body);
    EXPECT_EQ(reply.status, 502) << c.name;
    EXPECT_EQ(reply.body, c.reply) << c.name;
    EXPECT_EQ(reply.All("Tarnwell-Error"), std::vector<std::string>{c.keyword}) << c.name;
    EXPECT_EQ(reply.All("Tarnwell-Job").size(), 0u) << c.name;
    EXPECT_EQ(site.labelsPrinted.load(), 0) << c.name;
  }
}

}  // namespace
}  // namespace tw::webserver
