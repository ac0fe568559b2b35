// Files of the embedded tree under "/static/", their media types, and the tree's content.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "site_fixture.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "httpd/mime.h"
#include "webserver/static_files.h"

namespace tw::webserver {
namespace {

const std::filesystem::path kSource = TW_SOURCE_DIR;

using StaticTest = SiteTest;

TEST_F(StaticTest, ServesTreeFilesWithTheirTypes) {
  struct Case {
    std::string_view target;
    std::string type;
    std::filesystem::path sameAs;  // the file whose bytes must come back, when there is one
  } cases[] = {
      {"/static/style.css", "text/css; charset=utf-8", kSource / "embed/style.css"},
      {"/static/jquery.min.js", "text/javascript; charset=utf-8", kSource / "web/node_modules/jquery/dist/jquery.min.js"},
      {"/static/bootstrap.min.js", "text/javascript; charset=utf-8",
       kSource / "web/node_modules/bootstrap/dist/js/bootstrap.min.js"},
      {"/static/script.js", "text/javascript; charset=utf-8", kSource / "embed/script.js"},
      // ".ts" would be an MPEG transport stream by the system's types.
      {"/static/tarnwell.d.ts", "text/plain; charset=utf-8", kSource / "embed/tarnwell.d.ts"},
      {"/static/logo1x.png", "image/png", kSource / "embed/logo1x.png"},
      {"/static/glyphicons-halflings-regular.svg", "image/svg+xml",
       kSource / "web/node_modules/bootstrap/dist/fonts/glyphicons-halflings-regular.svg"},
      {"/static/layout.html", "text/html; charset=utf-8", kSource / "embed/layout.html"},  // raw, not rendered
      {"/static/LICENSE.txt", httpd::typeByExtension(".txt"), kSource / "embed/LICENSE.txt"},
      {"/static/glyphicons-halflings-regular.woff", httpd::typeByExtension(".woff"),
       kSource / "web/node_modules/bootstrap/dist/fonts/glyphicons-halflings-regular.woff"},
      {"/static/glyphicons-halflings-regular.eot", httpd::typeByExtension(".eot"),
       kSource / "web/node_modules/bootstrap/dist/fonts/glyphicons-halflings-regular.eot"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    // Present even when empty, so that nothing guesses a type from the bytes.
    EXPECT_EQ(r.Header("Content-Type"), std::optional<std::string>(c.type)) << c.target;
    EXPECT_TRUE(r.body == test::ReadFile(c.sameAs)) << c.target << " differs from " << c.sameAs;
  }
}

// The client, its declarations and the sample labels are for pages of other sites too; the pages'
// own files are not.
TEST_F(StaticTest, OtherOriginsReadTheClientAndTheSamplesOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"/static/tarnwell.js", true},           {"/static/tarnwell.mjs", true},
      {"/static/tarnwell.d.ts", true},         {"/static/examples/shipping-label.zpl", true},
      {"/static/sample-label-zpl2.txt", true}, {"/static/script.js", false},
      {"/static/layout.html", false},          {"/static/recent_jobs.js", false},
  };
  for (auto [target, shared] : cases) {
    auto r = Get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin").has_value(), shared) << target;
  }
}

TEST_F(StaticTest, BootstrapAsksForItsFontsUnderStatic) {
  auto css = Get("/static/bootstrap.min.css");
  ASSERT_EQ(css.status, 200);
  EXPECT_EQ(css.body.find("../fonts/"), std::string::npos);
  std::regex fontUrl(R"(url\(([^)]*)\))");
  int fonts = 0;
  for (std::sregex_iterator it(css.body.begin(), css.body.end(), fontUrl), end; it != end; ++it) {
    std::string url = (*it)[1].str();
    url = url.substr(0, url.find_first_of("?#"));
    EXPECT_TRUE(url.starts_with("/static/glyphicons-halflings-regular.")) << url;
    EXPECT_EQ(Get(url).status, 200) << "the style sheet names a font the tree lacks: " << url;
    ++fonts;
  }
  EXPECT_GE(fonts, 5);
}

TEST_F(StaticTest, MissingNamesGetTheStandard404) {
  for (std::string_view target : {"/static/STYLE.CSS", "/static/", "/static/nope.css", "/static/embed/style.css",
                                  "/static/sample-label-epl2"}) {
    auto r = Get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << target;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
  }
}

TEST_F(StaticTest, UnknownExtensionSendsAnEmptyTypeRatherThanAGuess) {
  tree.patches["embed/notes"] = "<html>looks like a page</html>";
  tree.patches["embed/data.tarnwell-unknown"] = "<html>looks like a page</html>";
  for (std::string_view target : {"/static/notes", "/static/data.tarnwell-unknown"}) {
    auto r = Get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.Header("Content-Type"), std::optional<std::string>("")) << target;
  }
}

TEST(StaticFiles, ExtensionIsTakenAfterTheLastSlashOrBackslash) {
  struct Case {
    std::string_view name, ext;
  } cases[] = {{"style.css", ".css"}, {"a.tar.gz", ".gz"}, {"dir.d/file", ""}, {"dir.d\\file", ""},
               {"noext", ""},         {".hidden", ".hidden"}, {"", ""},   {"x.", "."}};
  for (const auto& c : cases) EXPECT_EQ(fileExtension(c.name), c.ext) << c.name;
}

TEST(EmbeddedTree, HoldsEveryFileThePagesNeed) {
  const std::string_view kNames[] = {
      "layout.html", "index.html", "login.html", "config.html", "test.html", "script.js", "style.css",
      "bootstrap.min.css", "bootstrap.min.js", "jquery.min.js", "glyphicons-halflings-regular.eot",
      "glyphicons-halflings-regular.svg", "glyphicons-halflings-regular.ttf", "glyphicons-halflings-regular.woff",
      "glyphicons-halflings-regular.woff2", "logo1x.png", "cardboard_flat.png", "cardboard_flat_@2X.png",
      "sample-label-zpl2.txt", "sample-label-epl2.txt", "sample-label-dpl.txt", "test.txt", "LICENSE.txt",
      "page_answers.js", "recent_jobs.html", "recent_jobs.js", "tarnwell.d.ts"};
  for (std::string_view name : kNames) {
    auto file = embed::Content().Find("embed/" + std::string(name));
    ASSERT_TRUE(file.has_value()) << name;
    EXPECT_FALSE(file->empty()) << name;
  }
  for (std::string_view name : embed::Content().Names()) EXPECT_TRUE(name.starts_with("embed/")) << name;
  EXPECT_FALSE(embed::Content().Find("layout.html").has_value());
  EXPECT_FALSE(embed::Content().Find("embed/").has_value());
}

// Width and height from a PNG's header.
std::pair<int, int> PngSize(std::string_view png) {
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  if (png.size() < 24 || !png.starts_with("\x89PNG\r\n\x1a\n") || png.substr(12, 4) != "IHDR") return {0, 0};
  return {be32(16), be32(20)};
}

TEST(EmbeddedTree, ImagesHaveTheirSizes) {
  struct Case {
    std::string_view name;
    int width, height;
  } cases[] = {{"embed/logo1x.png", 358, 53}, {"embed/cardboard_flat.png", 256, 256},
               {"embed/cardboard_flat_@2X.png", 512, 512}};
  for (const auto& c : cases) {
    auto png = embed::Content().Find(c.name);
    ASSERT_TRUE(png) << c.name;
    EXPECT_EQ(PngSize(*png), std::make_pair(c.width, c.height)) << c.name;
  }
}

TEST(EmbeddedTree, SampleLabelsAreBase64TestLabelsAndTheScriptPrintsTheEpl2One) {
  struct Case {
    std::string_view name, mustHold;
  } cases[] = {{"embed/sample-label-zpl2.txt", "^XA"}, {"embed/sample-label-epl2.txt", "\nN\r\n"},
               {"embed/sample-label-dpl.txt", "\x02L"}};
  for (const auto& c : cases) {
    std::string text(*embed::Content().Find(c.name));
    auto label = util::DecodeBase64(text);
    ASSERT_TRUE(label) << c.name;
    EXPECT_NE(label->find(c.mustHold), std::string::npos) << c.name;
    EXPECT_NE(label->find("TEST LABEL - DO NOT SHIP"), std::string::npos) << c.name;
  }
  std::string epl(*embed::Content().Find("embed/sample-label-epl2.txt"));
  std::string script(*embed::Content().Find("embed/script.js"));
  EXPECT_NE(script.find("\"" + epl + "\""), std::string::npos) << "script.js must print sample-label-epl2.txt";
}

}  // namespace
}  // namespace tw::webserver
