// ZPL from the preview route: any bytes give pictures within the limits, or the "not ZPL"
// answer; never a crash, a hang or a picture larger than the limits allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "preview/preview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view zpl(reinterpret_cast<const char*>(data), size);
  // Small default labels keep the fuzzer fast; ^PW / ^LL in the input still reach the limits.
  auto job = tw::preview::Render(zpl, tw::preview::Options{200, 150, 203});
  if (!job) return 0;
  if (job->labels.size() > static_cast<std::size_t>(tw::preview::kMaxLabels)) std::abort();
  long long dots = 0;
  for (const tw::preview::Label& label : job->labels) {
    const tw::zpl::Bitmap& p = label.picture;
    if (p.Width() > tw::preview::kMaxSideDots || p.Height() > tw::preview::kMaxSideDots) std::abort();
    if (static_cast<long long>(p.Width()) * p.Height() > tw::preview::kMaxLabelDots) std::abort();
    dots += static_cast<long long>(p.Width()) * p.Height();
    for (const tw::preview::DrawnText& t : label.texts) {
      if (t.x0 < 0 || t.y0 < 0 || t.x1 > p.Width() || t.y1 > p.Height() || t.x0 > t.x1 || t.y0 > t.y1) std::abort();
    }
  }
  if (dots > tw::preview::kMaxJobDots) std::abort();
  if (!job->labels.empty() && job->labels[0].picture.Width() * job->labels[0].picture.Height() <= 200 * 150) {
    if (!job->labels[0].picture.Empty() && !tw::preview::EncodePng(job->labels[0].picture, 203)) std::abort();
  }
  return 0;
}
