#include <gtest/gtest.h>

#include "preview/preview.h"
#include "zpl/decode.h"

namespace tw::preview {
namespace {

TEST(PreviewPng, OneBitPicturesDecodeBackToTheirDots) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{13, 7}, std::pair{64, 3}, std::pair{812, 1218}}) {
    zpl::Bitmap picture(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if ((x * 31 + y * 17) % 7 < 3) picture.SetInk(x, y);
      }
    }
    auto png = EncodePng(picture, 300);
    ASSERT_TRUE(png);
    EXPECT_EQ((*png)[24], 1) << "bit depth";
    EXPECT_EQ((*png)[25], 0) << "greyscale";
    auto back = zpl::DecodeImage(*png);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(*back == picture) << w << " x " << h;
  }
  EXPECT_FALSE(EncodePng(zpl::Bitmap(), 203));
}

TEST(PreviewPng, PicturesForAPreviewAnswer) {
  auto pictures = PreviewPictures("^XA^PW40^LL20^FO0,0^GB8,8,8^FS^PQ2^PMY^XZ^XA^XZ");
  ASSERT_TRUE(pictures);
  ASSERT_EQ(pictures->size(), 2u);
  const Picture& p = (*pictures)[0];
  EXPECT_EQ(p.width, 40);
  EXPECT_EQ(p.height, 20);
  EXPECT_EQ(p.dpi, 203);
  EXPECT_TRUE(p.png.starts_with("\x89PNG"));
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"not drawn: ^PM", "2 copies: drawn once"}));
  EXPECT_FALSE(PreviewPictures("N\nP1\n"));

  const std::string json = PreviewJson(*pictures);
  EXPECT_TRUE(json.starts_with("{\"labels\":[{\"png\":\"data:image/png;base64,iVBORw0KGgo")) << json;
  EXPECT_NE(
      json.find("\"width\":40,\"height\":20,\"dpi\":203,\"warnings\":[\"not drawn: ^PM\",\"2 copies: drawn once\"]}"),
      std::string::npos)
      << json;
  EXPECT_TRUE(json.ends_with("\"warnings\":[]}]}")) << json;
  EXPECT_EQ(PreviewJson({}), "{\"labels\":[]}");
}

}  // namespace
}  // namespace tw::preview
