#include "queue/sqs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "sigv4_check.h"
#include "support/recording_http_server.h"
#include "util/log.h"

namespace tw::queue {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tw::test::CannedReply;
using tw::test::RecordedRequest;
using tw::test::RecordingHttpServer;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) {
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const char* kQueueURL = "http://127.0.0.1:1/000000000000/labels";

// Answers like SQS holding one message.
CannedReply oneMessage(const RecordedRequest& request) {
  std::string target = request.Header("X-Amz-Target");
  if (target == "AmazonSQS.ReceiveMessage") {
    return {200,
            "application/x-amz-json-1.0",
            R"({"Messages":[{"MessageId":"m1","ReceiptHandle":"rh-1+/=","MD5OfBody":"x","Body":"XlhBXlha"}]})",
            {}};
  }
  if (target == "AmazonSQS.DeleteMessage" || target == "AmazonSQS.ChangeMessageVisibility") {
    return {200, "application/x-amz-json-1.0", "{}", {}};
  }
  return {400, "application/x-amz-json-1.0", R"({"__type":"com.amazonaws.sqs#InvalidAction","message":"no"})", {}};
}

test::SignedRequest asSigned(const RecordedRequest& r) {
  size_t q = r.target.find('?');
  return {r.method, r.target.substr(0, q), q == std::string::npos ? "" : r.target.substr(q + 1), r.headers, r.body};
}

TEST(SigV4Check, MatchesThePublishedAwsExample) {
  // The example request of AWS's SigV4 documentation (IAM ListUsers) and its published signature.
  test::SignedRequest example{"GET",
                              "/",
                              "Action=ListUsers&Version=2010-05-08",
                              {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                               {"Host", "iam.amazonaws.com"},
                               {"X-Amz-Date", "20150830T123600Z"}},
                              ""};
  EXPECT_EQ(test::ComputeSignature(example, {"content-type", "host", "x-amz-date"},
                                   "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "iam"),
            "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(SQSJobs, ReceivesOneMessageThenDeletesItWithSignedJsonRequests) {
  RecordingHttpServer server(oneMessage);
  ScopedEnv env({{"AWS_ENDPOINT_URL_SQS", server.url().c_str()}, {"AWS_ENDPOINT_URL", nullptr}});
  log::Capture capture;
  SQSJobs jobs("eu-west-1", kQueueURL, "AKIDTEST", "secret/with+chars");
  EXPECT_EQ(jobs.Get(), "XlhBXlha");
  EXPECT_THAT(capture.Messages(), ElementsAre(std::string("Getting label from queue at: ") + kQueueURL));

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, std::string(R"({"QueueUrl":")") + kQueueURL +
                                  R"(","MaxNumberOfMessages":1,"VisibilityTimeout":60,"WaitTimeSeconds":20})");
  EXPECT_EQ(requests[1].body, std::string(R"({"QueueUrl":")") + kQueueURL + R"(","ReceiptHandle":"rh-1+/="})");
  const char* targets[] = {"AmazonSQS.ReceiveMessage", "AmazonSQS.DeleteMessage"};
  for (size_t i = 0; i < 2; ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/");
    EXPECT_EQ(r.Header("X-Amz-Target"), targets[i]);
    EXPECT_EQ(r.Header("Content-Type"), "application/x-amz-json-1.0");
    test::Authorization auth;
    ASSERT_TRUE(test::ParseAuthorization(r.Header("Authorization"), auth)) << r.Header("Authorization");
    EXPECT_EQ(auth.accessKey, "AKIDTEST");
    EXPECT_EQ(auth.region, "eu-west-1");
    EXPECT_EQ(auth.service, "sqs");
    // The action and the host are part of what is signed.
    EXPECT_THAT(auth.signedHeaders, ::testing::IsSupersetOf({"host", "x-amz-date", "x-amz-target"}));
    EXPECT_EQ(test::ComputeSignature(asSigned(r), auth.signedHeaders, "secret/with+chars", "eu-west-1", "sqs"),
              auth.signature);
  }
}

// A message whose print failed is not deleted: it is made visible again after the retry delay.
// One that can never print is deleted like a printed one.
TEST(SQSJobs, SettlesTheMessageByTheOutcomeOfItsPrint) {
  struct Case {
    Outcome outcome;
    std::string target, body, logged;
  };
  const std::string queue = std::string(R"({"QueueUrl":")") + kQueueURL;
  const Case cases[] = {
      {Outcome::Done, "AmazonSQS.DeleteMessage", queue + R"(","ReceiptHandle":"rh-1+/="})", ""},
      {Outcome::SetAside, "AmazonSQS.DeleteMessage", queue + R"(","ReceiptHandle":"rh-1+/="})", ""},
      {Outcome::Retry, "AmazonSQS.ChangeMessageVisibility",
       queue + R"(","ReceiptHandle":"rh-1+/=","VisibilityTimeout":10})",
       "Message failed to print; returned to the queue, next try in 10 s"},
  };
  for (const auto& c : cases) {
    RecordingHttpServer server(oneMessage);
    ScopedEnv env({{"AWS_ENDPOINT_URL_SQS", server.url().c_str()}, {"AWS_ENDPOINT_URL", nullptr}});
    log::Capture capture;
    SQSJobs jobs("eu-west-1", kQueueURL, "AKIDTEST", "secret");
    EXPECT_TRUE(jobs.Process([&](const std::string&) { return c.outcome; })) << c.target;
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u) << c.target;
    EXPECT_EQ(requests[1].Header("X-Amz-Target"), c.target);
    EXPECT_EQ(requests[1].body, c.body);
    auto messages = capture.Messages();
    ASSERT_FALSE(messages.empty());
    if (!c.logged.empty()) {
      EXPECT_EQ(messages.back(), c.logged);
    }
  }
}

// A receive asks for up to ten messages; each is settled right after its own print, in order.
// Stopping part-way returns the rest to the queue at once (visible again), unprinted.
TEST(SQSJobs, SettlesEachMessageOfABatchInTurnAndReturnsTheRestOnStop) {
  auto threeMessages = [](const RecordedRequest& request) -> CannedReply {
    if (request.Header("X-Amz-Target") == "AmazonSQS.ReceiveMessage") {
      return {200, "application/x-amz-json-1.0",
              R"({"Messages":[{"ReceiptHandle":"a","Body":"one"},{"ReceiptHandle":"b","Body":"two"},)"
              R"({"ReceiptHandle":"c","Body":"three"}]})",
              {}};
    }
    return {200, "application/x-amz-json-1.0", "{}", {}};
  };
  struct Case {
    std::string name;
    std::string stopAfter;  // the message whose handler stops the processor; "" never
    std::vector<std::string> handled;
    std::vector<std::string> settled;  // target and receipt handle of each request after the receive
  };
  const Case cases[] = {
      {"whole batch",
       "",
       {"one", "two", "three"},
       {"DeleteMessage a", "ChangeMessageVisibility b 10", "DeleteMessage c"}},
      {"stopped after the first", "one", {"one"}, {"DeleteMessage a", "ChangeMessageVisibility b 0",
                                                    "ChangeMessageVisibility c 0"}},
  };
  for (const auto& c : cases) {
    RecordingHttpServer server(threeMessages);
    ScopedEnv env({{"AWS_ENDPOINT_URL_SQS", server.url().c_str()}, {"AWS_ENDPOINT_URL", nullptr}});
    log::Capture capture;
    SQSJobs jobs("eu-west-1", kQueueURL, "AKIDTEST", "secret");
    std::vector<std::string> handled;
    EXPECT_TRUE(jobs.Process([&](const std::string& m) {
      handled.push_back(m);
      if (m == c.stopAfter) jobs.SetStopping(true);
      return m == "two" ? Outcome::Retry : Outcome::Done;
    })) << c.name;
    EXPECT_EQ(handled, c.handled) << c.name;
    auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_THAT(requests[0].body, HasSubstr(R"("MaxNumberOfMessages":10,)")) << c.name;
    std::vector<std::string> settled;
    for (size_t i = 1; i < requests.size(); ++i) {
      std::string target = requests[i].Header("X-Amz-Target").substr(std::string("AmazonSQS.").size());
      const std::string& body = requests[i].body;
      size_t at = body.find(R"("ReceiptHandle":")") + 17;
      std::string line = target + " " + body.substr(at, body.find('"', at) - at);
      if (size_t v = body.find(R"("VisibilityTimeout":)"); v != std::string::npos)
        line += " " + body.substr(v + 20, body.find('}', v) - v - 20);
      settled.push_back(line);
    }
    EXPECT_EQ(settled, c.settled) << c.name;
  }
}

TEST(SQSJobs, SignsTheSessionTokenOfTemporaryCredentials) {
  RecordingHttpServer server(oneMessage);
  ScopedEnv env({{"AWS_ENDPOINT_URL_SQS", server.url().c_str()},
                 {"AWS_ACCESS_KEY_ID", "ENVKEY"},
                 {"AWS_SECRET_ACCESS_KEY", "ENVSECRET"},
                 {"AWS_SESSION_TOKEN", "TOKEN123"}});
  SQSJobs jobs("us-east-1", kQueueURL, "", "");
  EXPECT_EQ(jobs.Get(), "XlhBXlha");
  auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  const auto& r = requests[0];
  EXPECT_EQ(r.Header("X-Amz-Security-Token"), "TOKEN123");
  test::Authorization auth;
  ASSERT_TRUE(test::ParseAuthorization(r.Header("Authorization"), auth));
  EXPECT_EQ(auth.accessKey, "ENVKEY");
  EXPECT_THAT(auth.signedHeaders, ::testing::Contains("x-amz-security-token"));
  EXPECT_EQ(test::ComputeSignature(asSigned(r), auth.signedHeaders, "ENVSECRET", "us-east-1", "sqs"), auth.signature);
}

TEST(SQSJobs, LogsFailuresAndHandsOnNothing) {
  struct Case {
    std::string name;
    std::string region;
    RecordingHttpServer::Responder responder;
    std::vector<std::string> targetsSent;
    std::string logged;  // the line after "Getting label from queue at: ..."
  };
  auto errorOn = [](std::string failing) {
    return [failing](const RecordedRequest& r) -> CannedReply {
      if (r.Header("X-Amz-Target") == failing) {
        return {400,
                "application/x-amz-json-1.0",
                R"({"__type":"com.amazonaws.sqs#QueueDoesNotExist","message":"The specified queue does not exist."})",
                {{"x-amzn-RequestId", "req-7"}}};
      }
      return oneMessage(r);
    };
  };
  const Case cases[] = {
      {"empty region", "", oneMessage, {}, "Error receiving message from print queue :: MissingRegion: "},
      {"receive refused",
       "eu-west-1",
       errorOn("AmazonSQS.ReceiveMessage"),
       {"AmazonSQS.ReceiveMessage"},
       "Error receiving message from print queue :: QueueDoesNotExist: The specified queue does not exist. "
       "(status code: 400, request id: req-7)"},
      {"delete refused",
       "eu-west-1",
       errorOn("AmazonSQS.DeleteMessage"),
       {"AmazonSQS.ReceiveMessage", "AmazonSQS.DeleteMessage"},
       "QueueDoesNotExist: The specified queue does not exist. (status code: 400, request id: req-7)"},
      {"answer not JSON",
       "eu-west-1",
       [](const RecordedRequest&) {
         return CannedReply{200, "text/html", "<html>", {}};
       },
       {"AmazonSQS.ReceiveMessage"},
       "Error receiving message from print queue :: SerializationError: "},
  };
  for (const auto& c : cases) {
    RecordingHttpServer server(c.responder);
    ScopedEnv env({{"AWS_ENDPOINT_URL_SQS", server.url().c_str()}});
    log::Capture capture;
    SQSJobs jobs(c.region, kQueueURL, "K", "S");
    // The delete comes after the print: a refused one is logged once the message was handed on.
    EXPECT_EQ(jobs.Get(), c.name == "delete refused" ? "XlhBXlha" : "") << c.name;
    auto lines = capture.Messages();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_THAT(lines[1], StartsWith(c.logged)) << c.name;
    std::vector<std::string> sent;
    for (const auto& r : server.Requests()) sent.push_back(r.Header("X-Amz-Target"));
    EXPECT_EQ(sent, c.targetsSent) << c.name;
  }
}

TEST(SQSJobs, AnEmptyReceiveDeletesNothing) {
  RecordingHttpServer server([](const RecordedRequest&) {
    return CannedReply{200, "application/x-amz-json-1.0", "{}", {}};
  });
  ScopedEnv env({{"AWS_ENDPOINT_URL_SQS", server.url().c_str()}});
  log::Capture capture;
  SQSJobs jobs("eu-west-1", kQueueURL, "K", "S");
  EXPECT_EQ(jobs.Get(), "");
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(capture.Messages().size(), 1u);
}

TEST(SQSJobs, LogsAnUnreachableEndpoint) {
  ScopedEnv env({{"AWS_ENDPOINT_URL_SQS", "http://127.0.0.1:1"}});
  log::Capture capture;
  SQSJobs jobs("eu-west-1", kQueueURL, "K", "S");
  EXPECT_EQ(jobs.Get(), "");
  auto lines = capture.Messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], StartsWith("Error receiving message from print queue :: RequestError: "));
}

}  // namespace
}  // namespace tw::queue
