// The home page's tracking image address.
#include "webserver/tracking_pixel.h"

#include <gtest/gtest.h>

namespace tw::webserver {
namespace {

TEST(TrackingPixel, QueryIsSortedAndEscaped) {
  std::string url = buildTrackingPixel({{"version", "0.2.90 beta&1"}, {"os", "windows"}});
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/trk.gif?os=windows&version=0.2.90+beta%261")) << url;
  std::string bare = buildTrackingPixel({});
  EXPECT_TRUE(bare.ends_with("/trk.gif")) << bare;
  EXPECT_EQ(encodeQuery({{"b", "2"}, {"a b", "1"}, {"A", "0"}}), "A=0&a+b=1&b=2");
}

}  // namespace
}  // namespace tw::webserver
