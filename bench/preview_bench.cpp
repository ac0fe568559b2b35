// The label preview against the work it mirrors.
//
// BM_PreviewPictureLabel against BM_PictureLabelZpl: drawing the ZPL of a full 4 x 6 in picture
// label (one large ^GF) should cost at most twice what making that ZPL from the picture costs.
// BM_PreviewShippingLabel: a typical carrier label of text blocks, a Code 128, a QR code,
// boxes and a small logo at 203 dpi, under 5 ms. `make bench` (bench/run.py) reads these.

#include <benchmark/benchmark.h>

#include <string>

#include "pictures.h"
#include "preview/preview.h"
#include "zpl/gf.h"
#include "zpl/image.h"

namespace tw::preview {
namespace {

// The carrier label as a 1-bit PNG, the way carriers deliver it.
const std::string& CarrierPng() { return bench::PictureBytes(0); }

// What the label endpoint does with that picture: decode, recognise, fit, centre, ZPL.
std::string PictureLabelZpl(const std::string& file) {
  zpl::ImageLabel label = zpl::NewImageLabel(file, 0, 0, 0);
  if (zpl::LooksLikeUPSImageLabel(*label.Image)) {
    zpl::Bitmap trimmed = zpl::TrimWhitespace(*label.Image);
    if (zpl::FourXsixRatio(trimmed.Width(), trimmed.Height())) label.Image = std::move(trimmed);
  }
  zpl::FitImage(label);
  zpl::CenterImage(label);
  return zpl::ZPL(label);
}

void BM_PictureLabelZpl(benchmark::State& state) {
  const std::string& file = CarrierPng();
  for (auto _ : state) {
    std::string zpl = PictureLabelZpl(file);
    benchmark::DoNotOptimize(zpl.data());
  }
}
BENCHMARK(BM_PictureLabelZpl)->Unit(benchmark::kMicrosecond);

void BM_PreviewPictureLabel(benchmark::State& state) {
  const std::string zpl = PictureLabelZpl(CarrierPng());
  const Options options{800, 1200, 200};
  for (auto _ : state) {
    auto job = Render(zpl, options);
    if (!job || job->labels.size() != 1) state.SkipWithError("label not drawn");
    benchmark::DoNotOptimize(job);
  }
  state.counters["zpl_bytes"] = static_cast<double>(zpl.size());
}
BENCHMARK(BM_PreviewPictureLabel)->Unit(benchmark::kMicrosecond);

// The same with the PNG the preview answer carries.
void BM_PreviewPictureLabelPng(benchmark::State& state) {
  const std::string zpl = PictureLabelZpl(CarrierPng());
  const Options options{800, 1200, 200};
  std::size_t size = 0;
  for (auto _ : state) {
    auto pictures = PreviewPictures(zpl, options);
    if (!pictures || pictures->empty()) state.SkipWithError("label not drawn");
    size = pictures->front().png.size();
    benchmark::DoNotOptimize(pictures);
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PreviewPictureLabelPng)->Unit(benchmark::kMicrosecond);

// A 4 x 6 in carrier label at 203 dpi as shipping software writes it.
std::string ShippingLabelZpl() {
  zpl::Bitmap logo(96, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 96; ++x) {
      if ((x - 48) * (x - 48) + (y - 32) * (y - 32) < 900 || (y > 50 && x % 6 < 3)) logo.SetInk(x, y);
    }
  }
  std::string gf;
  zpl::AppendGraphicFieldData(gf, logo);
  const int bytes = static_cast<int>(logo.Stride()) * logo.Height();
  std::string z = "^XA^PW812^LL1218^CI28^LH0,0\n";
  z += "^FO20,20^GB772,1178,4^FS\n^FO20,200^GB772,0,3^FS\n^FO20,560^GB772,0,3^FS\n^FO20,900^GB772,0,3^FS\n";
  z += "^FO40,40^GFA," + std::to_string(bytes) + "," + std::to_string(bytes) + "," + std::to_string(logo.Stride()) +
       "," + gf + "^FS\n";
  z += "^FO160,40^A0N,40,40^FDTarnwell Goods Ltd^FS\n";
  z += "^FO160,90^A0N,26,26^FB400,3,2,L^FD1 Quay Street\\&Unit 4, Harbourside\\&Bristol BS1 4DJ^FS\n";
  z += "^FO600,40^GB170,140,140^FS^FO620,60^FR^A0N,100,80^FDP2^FS\n";
  z += "^FO40,220^A0N,28,28^FDSHIP TO:^FS\n";
  z += "^FO60,260^A0N,50,45^FB700,4,4,L^FDAda Lovelace\\&12 St James's Square\\&London SW1Y 4JH\\&UNITED KINGDOM^FS\n";
  z += "^FO40,480^ADN,36,20^FDWEIGHT 2.4 KG  1 OF 1^FS\n";
  z += "^FO40,580^A0N,30,30^FDUPS GROUND^FS^FO40,620^A0N,24,24^FDTRACKING #: 1Z 999 AA1 01 2345 6784^FS\n";
  z += "^FO600,580^BQN,2,5^FDQA,1Z999AA10123456784 GB SW1Y4JH^FS\n";
  z += "^FO80,700^BY3,3,160^BCN,160,Y,N,N^FD>:1Z999AA10123456784^FS\n";
  z += "^FO40,940^A0N,22,22^FB732,6,2,J^FDReference: order 100234-A, two items. Handle with care; keep dry. "
       "Deliver to the front desk during office hours, or leave with a neighbour. Return address above.^FS\n";
  z += "^FO40,1120^A0N,30,30^FB732,1,0,C^FDTHANK YOU FOR SHOPPING WITH US^FS\n";
  z += "^PQ1^XZ\n";
  return z;
}

void BM_PreviewShippingLabel(benchmark::State& state) {
  const std::string zpl = ShippingLabelZpl();
  const Options options{0, 0, 203};
  for (auto _ : state) {
    auto job = Render(zpl, options);
    if (!job || job->labels.size() != 1) state.SkipWithError("label not drawn");
    benchmark::DoNotOptimize(job);
  }
}
BENCHMARK(BM_PreviewShippingLabel)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tw::preview
