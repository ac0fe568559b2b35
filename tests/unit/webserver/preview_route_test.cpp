// "/preview": the labels of a request as pictures, from any origin, printing nothing.
#include <gtest/gtest.h>

#include "site_fixture.h"
#include "util/base64.h"

namespace tw::webserver {
namespace {

using PreviewTest = SiteTest;

std::string Field(std::string_view name, std::string_view label) {
  std::string encoded = util::EncodeBase64(label);
  std::string out = std::string(name) + "=";
  for (char c : encoded) out += c == '+' ? std::string("%2B") : c == '/' ? std::string("%2F") : c == '=' ? std::string("%3D") : std::string(1, c);
  return out;
}

TEST_F(PreviewTest, DrawsZplLabelsAndPrintsNothing) {
  auto r = PostForm("/preview", Field("label", "^XA^PW400^LL200^FO10,10^GB100,50,50^FS^XZ") + "&" +
                                    Field("label[]", "^XA^FO0,0^GB20,20,20^FS^XZ"),
                    {{"Origin", "https://shop.example"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_NE(r.body.find(R"("png":"data:image/png;base64,)"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"("width":400,"height":200)"), std::string::npos) << r.body.substr(0, 200);
  EXPECT_TRUE(spooler->Documents().empty());

  auto png = PostForm("/preview", Field("label", "^XA^FO10,10^GB100,50,50^FS^XZ"), {{"Accept", "image/png"}});
  ASSERT_EQ(png.status, 200);
  EXPECT_EQ(png.Header("Content-Type"), "image/png");
  EXPECT_TRUE(png.body.starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(PreviewTest, RefusesWhatItCannotDraw) {
  struct Case {
    std::string name, body;
    int status;
    std::string text;
  } cases[] = {
      {"an EPL2 label", Field("label", "N\nA50,50,0,4,1,1,N,\"Hi\"\nP1\n"), 422, "preview is for ZPL labels"},
      {"nothing", "other=1", 400, "Nothing to preview"},
      {"bad base64", "label=%25%25", 422, "not valid base64"},
  };
  for (const auto& c : cases) {
    auto r = PostForm("/preview", c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << c.name << ": " << r.body;
  }
  EXPECT_EQ(Get("/preview").status, 405);
  EXPECT_TRUE(spooler->Documents().empty());
}

}  // namespace
}  // namespace tw::webserver
