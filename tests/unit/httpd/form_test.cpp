#include "httpd/form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "unit/httpd/handler_harness.h"
#include "util/log.h"

namespace tw::httpd {
namespace {

using Fields = Form::Fields;

struct QueryCase {
  std::string_view query;
  Fields want;
};

TEST(ParseQuery, KeepsOrderAndSkipsOnlyTheBrokenPairs) {
  const QueryCase cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"label", {{"label", ""}}},
      {"a=&=x", {{"a", ""}, {"", "x"}}},
      {"&&a=1&", {{"a", "1"}}},
      {"a+b=c+d&k=%41%2b%2525", {{"a b", "c d"}, {"k", "A+%25"}}},
      {"a=%zz&b=1&c%=2&d=%4", {{"b", "1"}}},
      {"a=1;b=2&c=3", {{"c", "3"}}},
      {"label%5B%5D=x&label[]=y", {{"label[]", "x"}, {"label[]", "y"}}},
      {"v=a=b", {{"v", "a=b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseQuery(c.query), c.want) << c.query;
}

TEST(QueryUnescape, DecodesPlusAndEscapesAndRefusesBrokenEscapes) {
  const std::pair<std::string_view, std::string_view> good[] = {{"Zebra+ZP450", "Zebra ZP450"},
                                                                {"100%25", "100%"},
                                                                {"%e2%82%ac", "\xe2\x82\xac"},
                                                                {"%00", std::string_view("\0", 1)}};
  for (auto [in, want] : good) {
    auto got = QueryUnescape(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, want) << in;
  }
  for (std::string_view bad : {"%", "100%", "%4", "%zz", "%g0", "a%2"}) {
    EXPECT_FALSE(QueryUnescape(bad)) << bad;
  }
}

Form ParseBody(std::string_view method, std::string_view type, const std::string& body, std::string_view query = "") {
  std::istringstream in(body);
  return Form::Parse(method, type, in, query);
}

TEST(Form, BodyFieldsOnlyForFormTypesOfWritingMethods) {
  struct Case {
    std::string_view method, type;
    bool bodyCounts;
  };
  const Case cases[] = {
      {"POST", "application/x-www-form-urlencoded", true},
      {"POST", "Application/X-WWW-Form-URLEncoded; charset=UTF-8", true},
      {"PUT", "application/x-www-form-urlencoded", true},
      {"PATCH", "application/x-www-form-urlencoded", true},
      {"GET", "application/x-www-form-urlencoded", false},
      {"post", "application/x-www-form-urlencoded", false},
      {"POST", "application/json", false},
      {"POST", "text/plain", false},
      {"POST", "", false},
      {"POST", "multipart/form-data", false},  // no boundary
  };
  for (const auto& c : cases) {
    Form form = ParseBody(c.method, c.type, "label=body", "label=query");
    std::vector<std::string_view> want =
        c.bodyCounts ? std::vector<std::string_view>{"body", "query"} : std::vector<std::string_view>{"query"};
    EXPECT_EQ(form.Values("label"), want) << c.method << " " << c.type;
    EXPECT_EQ(form.Value("label"), want.front()) << c.method << " " << c.type;
    EXPECT_EQ(form.PostValue("label"), c.bodyCounts ? "body" : "") << c.method << " " << c.type;
  }
}

TEST(Form, URLEncodedBodyUpToTenMebibytes) {
  const std::string prefix = "label=";
  std::string fits = prefix + std::string(kMaxURLEncodedBody - prefix.size(), 'A');
  Form ok = ParseBody("POST", "application/x-www-form-urlencoded", fits, "printer=p");
  ASSERT_EQ(ok.Values("label").size(), 1u);
  EXPECT_EQ(ok.Value("label").size(), fits.size() - prefix.size());

  Form tooLarge = ParseBody("POST", "application/x-www-form-urlencoded", fits + "A", "printer=p");
  EXPECT_FALSE(tooLarge.Has("label"));
  EXPECT_EQ(tooLarge.Value("printer"), "p");  // the query still counts
}

// Through the server, a URL-encoded body over the limit refuses the request in words and in the
// log, rather than being taken for a form without fields.
TEST(Form, URLEncodedBodyOverTheLimitIsRefusedWith413) {
  test::HandlerServer server{[](Request& request, Reply& reply) {
    Form form = Form::Read(request);
    reply.Write("fields " + std::to_string(form.BodyFields().size()));
  }};
  const std::string fits = "label=" + std::string(kMaxURLEncodedBody - 6, 'A');
  log::Capture logged;
  auto over = test::CurlPost(server.URL(), "application/x-www-form-urlencoded", fits + "A");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "413 Request Entity Too Large");
  ASSERT_EQ(logged.Messages().size(), 1u);
  EXPECT_NE(logged.Messages()[0].find("of 10485761 bytes is over the limit of 10485760 bytes; refused with 413"),
            std::string::npos)
      << logged.Messages()[0];
  auto ok = test::CurlPost(server.URL(), "application/x-www-form-urlencoded", fits);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "fields 1");
}

TEST(Form, ThousandsOfFieldsKeepTheirOrder) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += (i ? "&" : "") + std::string("label%5B%5D=") + std::to_string(i);
  Form form = ParseBody("POST", "application/x-www-form-urlencoded", body);
  auto values = form.Values("label[]");
  ASSERT_EQ(values.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(values[i], std::to_string(i));
}

// A part's header may hold kMaxPartHeaderFields fields in kMaxPartHeaderBytes; past either the
// whole body is refused, whatever part it is in, and none of its fields count.
TEST(Form, PartHeadersPastTheirLimitsRefuseTheBody) {
  auto fields = [](int n, std::string_view name = "X-Extra") {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(name) + ": " + std::to_string(i) + "\r\n";
    return out;
  };
  auto body = [](const std::string& secondPartExtra) {
    return "--b\r\nContent-Disposition: form-data; name=\"label\"\r\n\r\nXlhB\r\n"
           "--b\r\nContent-Disposition: form-data; name=\"printer\"\r\n" +
           secondPartExtra + "\r\nzebra\r\n--b--\r\n";
  };
  struct Case {
    std::string_view name;
    std::string extra;  // header lines added to the second part, beside its Content-Disposition
    bool refused;
  };
  const Case cases[] = {
      {"as many fields as allowed", fields(kMaxPartHeaderFields - 1), false},
      {"one field too many", fields(kMaxPartHeaderFields), true},
      {"a hundred thousand fields", fields(100'000), true},
      {"lines without a colon", std::string(100'000, 'x') + "\r\n", true},
      {"a hundred thousand lines without a colon",
       [] {
         std::string s;
         for (int i = 0; i < 100'000; ++i) s += "no colon here\r\n";
         return s;
       }(),
       true},
      {"a header just within its size", "X-Long: " + std::string(kMaxPartHeaderBytes - 100, 'a') + "\r\n", false},
      {"a header past its size", "X-Long: " + std::string(kMaxPartHeaderBytes, 'a') + "\r\n", true},
      {"folded lines past its size",
       "X-Fold: a\r\n" +
           [] {
             std::string s;
             for (int i = 0; i < 2000; ++i) s += " more\r\n";
             return s;
           }(),
       true},
  };
  for (const Case& c : cases) {
    Form form = ParseBody("POST", "multipart/form-data; boundary=b", body(c.extra), "q=1");
    EXPECT_EQ(form.BodyRefused(), c.refused) << c.name;
    EXPECT_EQ(form.Value("q"), "1") << c.name;
    if (c.refused) {
      EXPECT_TRUE(form.BodyFields().empty()) << c.name;
    } else {
      EXPECT_EQ(form.Value("label"), "XlhB") << c.name;
      EXPECT_EQ(form.Value("printer"), "zebra") << c.name;
    }
  }
}

TEST(Form, NamesAreCaseSensitive) {
  Form form = ParseBody("POST", "application/x-www-form-urlencoded", "Label=a&label=b");
  EXPECT_EQ(form.Values("label"), std::vector<std::string_view>{"b"});
  EXPECT_EQ(form.Values("Label"), std::vector<std::string_view>{"a"});
}

// Multipart bodies as a real client writes them: libcurl's mime API against a Poco server.
struct Seen {
  std::string fields;
  std::filesystem::path spilled;
  bool spillExisted = false;
};

std::string Describe(const Form& form, Seen& seen) {
  std::string out;
  for (const auto& [k, v] : form.BodyFields()) out += "body " + k + "=" + v + "\n";
  for (const auto& [k, v] : form.QueryFields()) out += "query " + k + "=" + v + "\n";
  for (std::string name : {"file", "other"}) {
    if (const FormFile* f = form.File(name)) {
      auto bytes = f->ReadAll();
      out += "file " + name + " " + f->FileName() + " " + std::to_string(bytes ? bytes->size() : 0) +
             (f->SpilledTo().empty() ? " memory" : " disk") + "\n";
      if (!f->SpilledTo().empty()) {
        seen.spilled = f->SpilledTo();
        seen.spillExisted = std::filesystem::exists(f->SpilledTo());
      }
    }
  }
  return out;
}

using Part = test::MimePart;

test::CurlReply PostMultipart(const test::HandlerServer& server, const std::vector<Part>& parts,
                              const std::string& query = "") {
  return test::CurlPostMultipart(server.URL("/" + query), parts);
}

class MultipartForm : public ::testing::Test {
 protected:
  Seen seen;
  test::HandlerServer server{[this](Request& request, Reply& reply) {
    Form form = Form::Read(request);
    reply.Write(Describe(form, seen));
  }};
};

TEST_F(MultipartForm, FieldsFilesAndQueryInOrder) {
  auto reply = PostMultipart(server,
                             {{"label[]", "one", ""},
                              {"file", "upload bytes", "label.zpl"},
                              {"label", "two", ""},
                              {"label[]", "three", ""},
                              {"file", "second upload", "b.zpl"}},
                             "?label=four&printer=q");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "body label[]=one\nbody label=two\nbody label[]=three\n"
            "query label=four\nquery printer=q\n"
            "file file label.zpl 12 memory\n");
}

TEST_F(MultipartForm, PartWithEmptyFileNameIsAField) {
  // A browser sends an empty file input as filename="" with no content.
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"label\"\r\n\r\nbGFiZWw=\r\n--XyZ--\r\n";
  auto reply = test::CurlRequest(server.URL(), {"Content-Type: multipart/form-data; boundary=XyZ"}, [&](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  });
  EXPECT_EQ(reply.body, "body file=\nbody label=bGFiZWw=\n");
}

TEST_F(MultipartForm, ThousandsOfParts) {
  std::vector<Part> parts;
  for (int i = 0; i < 3000; ++i) parts.push_back({"label[]", std::to_string(i), ""});
  auto reply = PostMultipart(server, parts);
  std::string want;
  for (int i = 0; i < 3000; ++i) want += "body label[]=" + std::to_string(i) + "\n";
  EXPECT_EQ(reply.body, want);
}

TEST_F(MultipartForm, BrokenBodyContributesNoFieldsButQueryStill) {
  const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"label\"\r\n\r\n";
  // Never closed; a last byte 0xFF once left the part reader spinning at the end of the body.
  for (const std::string& body : {head + "abc", head + "ab\xFF", head + "\xFF"}) {
    auto reply = test::CurlRequest(server.URL("/?printer=q"), {"Content-Type: multipart/form-data; boundary=XyZ"},
                                   [&](CURL* curl) {
                                     curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
                                     curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
                                   });
    EXPECT_EQ(reply.body, "query printer=q\n") << body;
  }
}

TEST_F(MultipartForm, LargeUploadWaitsOnDiskAndIsRemovedAfterTheRequest) {
  std::string big(kSpillFileAbove + 12345, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  std::string got;
  Seen* seenPtr = &seen;
  test::HandlerServer exact{[&](Request& request, Reply& reply) {
    Form form = Form::Read(request);
    const FormFile* f = form.File("file");
    if (f) {
      seenPtr->spilled = f->SpilledTo();
      seenPtr->spillExisted = std::filesystem::exists(f->SpilledTo());
      got = f->ReadAll().value_or("read failed");
    }
    reply.Write(form.Value("label"));
  }};
  auto reply = PostMultipart(exact, {{"file", big, "big.bin"}, {"label", "after", ""}});
  EXPECT_EQ(reply.body, "after");
  ASSERT_FALSE(seen.spilled.empty());
  EXPECT_TRUE(seen.spillExisted);
  EXPECT_FALSE(std::filesystem::exists(seen.spilled));
  EXPECT_TRUE(got == big) << "upload bytes differ after the round trip through disk";
}

TEST_F(MultipartForm, SmallUploadStaysInMemory) {
  auto reply = PostMultipart(server, {{"file", std::string(kSpillFileAbove, 'x'), "just.bin"}});
  EXPECT_EQ(reply.body, "file file just.bin " + std::to_string(kSpillFileAbove) + " memory\n");
}

}  // namespace
}  // namespace tw::httpd
