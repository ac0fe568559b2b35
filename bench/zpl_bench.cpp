// Image-label and packing-slip rendering: the work done for every picture or slip printed.
//
// Compare BM_ImageLabel/png with BM_Decode/png: the whole label path (decode, recognise, fit,
// centre, render) should cost little more than decoding alone.

#include <benchmark/benchmark.h>

#include <string>

#include "unit/zpl/fixtures.h"
#include "zpl/decode.h"
#include "zpl/gf.h"
#include "zpl/image.h"
#include "zpl/packlist.h"

namespace tw::zpl {
namespace {

const test::Rgba& Label() {
  static const test::Rgba label = test::ShippingLabel(800, 1200);
  return label;
}

// A 1-bit PNG as carriers deliver them, and the same picture in the other formats.
const std::string& Encoded(int format) {
  static const std::string files[] = {
      test::EncodePng(Label(), test::PngKind::Gray1),
      test::EncodeJpeg(Label(), true, 90),
      test::EncodeGif(Label()),
      test::EncodeBmp(Label(), 24),
      test::EncodeTiff(Label()),
      test::EncodePng(Label(), test::PngKind::Rgba8),
  };
  return files[format];
}
const char* const kFormatNames[] = {"png-1bit", "jpeg", "gif", "bmp-24bit", "tiff", "png-rgba"};

void BM_GraphicField(benchmark::State& state) {
  Bitmap ink = Label().ExpectedInk();
  std::string data;
  for (auto _ : state) {
    data.clear();
    AppendGraphicFieldData(data, ink);
    benchmark::DoNotOptimize(data.data());
  }
  state.counters["bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_GraphicField)->Unit(benchmark::kMicrosecond);

void BM_Decode(benchmark::State& state) {
  const std::string& file = Encoded(static_cast<int>(state.range(0)));
  state.SetLabel(kFormatNames[state.range(0)]);
  for (auto _ : state) {
    Result<Bitmap> bitmap = DecodeImage(file);
    if (!bitmap) state.SkipWithError(bitmap.error().message.c_str());
    benchmark::DoNotOptimize(bitmap);
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_Decode)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// What the label endpoint does with an uploaded picture.
void BM_ImageLabel(benchmark::State& state) {
  const std::string& file = Encoded(static_cast<int>(state.range(0)));
  state.SetLabel(kFormatNames[state.range(0)]);
  for (auto _ : state) {
    ImageLabel label = NewImageLabel(file, 0, 0, 0);
    if (LooksLikeUPSImageLabel(*label.Image)) {
      Bitmap trimmed = TrimWhitespace(*label.Image);
      if (FourXsixRatio(trimmed.Width(), trimmed.Height())) label.Image = std::move(trimmed);
    }
    FitImage(label);
    CenterImage(label);
    std::string zpl = ZPL(label);
    benchmark::DoNotOptimize(zpl.data());
  }
}
BENCHMARK(BM_ImageLabel)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);

// The label steps after decoding, on a picture that needs turning and stretching.
void BM_FitAndRender(benchmark::State& state) {
  Bitmap ink = test::ShippingLabel(1800, 1200).ExpectedInk();
  for (auto _ : state) {
    ImageLabel label = NewImageLabel(ink, 0, 0, 0);
    FitImage(label);
    CenterImage(label);
    std::string zpl = ZPL(label);
    benchmark::DoNotOptimize(zpl.data());
  }
}
BENCHMARK(BM_FitAndRender)->Unit(benchmark::kMicrosecond);

// A small file announcing a huge picture must be turned away from its header.
void BM_PngBombRefused(benchmark::State& state) {
  const std::string bomb = test::PngHeaderOnly(30000, 30000);
  for (auto _ : state) {
    Result<Bitmap> bitmap = DecodeImage(bomb);
    if (bitmap) state.SkipWithError("bomb accepted");
    benchmark::DoNotOptimize(bitmap);
  }
}
BENCHMARK(BM_PngBombRefused)->Unit(benchmark::kMicrosecond);

void BM_PackingSlip(benchmark::State& state) {
  PackList slip;
  slip.OrderNumber = "100234";
  slip.Date = "2024-03-01";
  slip.ShipperAddress = {"Tarnwell Goods", "1 Dock Rd", "Unit 2", "Leeds", "WY", "LS1 1AA"};
  slip.ToAddress = {"A Customer", "2 High St", "", "York", "NY", "YO1 1AA"};
  for (int i = 0; i < 20; ++i) {
    slip.Items.push_back(
        {"SKU-" + std::to_string(i), i % 3 ? "Widget" : "A rather long description of a widget", 3.5 + i, 1.0 + i % 4});
  }
  slip.CustomFields = {{"Gift", "yes"}};
  for (auto _ : state) {
    std::string zpl = slip.Generate();
    benchmark::DoNotOptimize(zpl.data());
  }
}
BENCHMARK(BM_PackingSlip)->Unit(benchmark::kMicrosecond);

void BM_PackingSlipFromJson(benchmark::State& state) {
  std::string body = R"({"order_number":"100234","to_address":{"Name":"A Customer"},"items":[)";
  for (int i = 0; i < 20; ++i)
    body += (i ? "," : "") + std::string(R"({"Sku":"S","Desc":"Widget","Price":3.5,"Qty":2})");
  body += "]}";
  for (auto _ : state) {
    PackList slip;
    auto error = ReadPackList(body, slip);
    std::string zpl = slip.Generate();
    benchmark::DoNotOptimize(zpl.data());
    benchmark::DoNotOptimize(error);
  }
}
BENCHMARK(BM_PackingSlipFromJson)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tw::zpl
