// Image-label and packing-slip rendering: the work done for every picture or slip printed.
//
// BM_ImageLabel/N against BM_Decode/N: the whole label path (decode, recognise, fit, centre,
// render) should cost little more than decoding alone. BM_GraphicField against BM_PlainScan: the
// graphic-field encoder against one pass over the same bitmap bytes that only looks for runs.
// `make bench` (bench/run.py) reads these figures and sets them beside the node peers'.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pictures.h"
#include "unit/zpl/fixtures.h"
#include "zpl/decode.h"
#include "zpl/decoders.h"
#include "zpl/gf.h"
#include "zpl/image.h"
#include "zpl/packlist.h"

namespace tw::zpl {
namespace {

using bench::kPictures;
using bench::PictureBytes;

void BM_GraphicField(benchmark::State& state) {
  Bitmap ink = bench::CarrierLabel().ExpectedInk();
  std::string data;
  for (auto _ : state) {
    data.clear();
    AppendGraphicFieldData(data, ink);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ink.Height() *
                          static_cast<std::int64_t>(ink.Stride()));
  state.counters["gf_bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_GraphicField)->Unit(benchmark::kMicrosecond);

// The floor for any encoder of these rows: every byte read once, eight at a time, and summed.
void BM_PlainScan(benchmark::State& state) {
  Bitmap ink = bench::CarrierLabel().ExpectedInk();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (int y = 0; y < ink.Height(); ++y) {
      const std::uint8_t* row = ink.Row(y);
      std::size_t k = 0;
      for (; k + 8 <= ink.Stride(); k += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + k, 8);
        sum += word;
      }
      for (; k < ink.Stride(); ++k) sum += row[k];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ink.Height() *
                          static_cast<std::int64_t>(ink.Stride()));
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMicrosecond);

void BM_Decode(benchmark::State& state) {
  const std::string& file = PictureBytes(static_cast<int>(state.range(0)));
  state.SetLabel(kPictures[state.range(0)].name);
  for (auto _ : state) {
    Result<Bitmap> bitmap = DecodeImage(file);
    if (!bitmap) state.SkipWithError(bitmap.error().message.c_str());
    benchmark::DoNotOptimize(bitmap);
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_Decode)->DenseRange(0, bench::kPictureCount - 1)->Unit(benchmark::kMicrosecond);

// PNG and GIF through the reference libraries alone (libpng, giflib), which is what the fast
// paths are measured against and what they hand every file they do not take.
void BM_DecodeLibrary(benchmark::State& state) {
  const std::string& file = PictureBytes(static_cast<int>(state.range(0)));
  const std::string_view name = kPictures[state.range(0)].name;
  state.SetLabel(kPictures[state.range(0)].name);
  auto decode = name.starts_with("png") ? decoders::PngLibrary : decoders::GifLibrary;
  for (auto _ : state) {
    Result<Bitmap> bitmap = decode(file);
    if (!bitmap) state.SkipWithError(bitmap.error().message.c_str());
    benchmark::DoNotOptimize(bitmap);
  }
}
BENCHMARK(BM_DecodeLibrary)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int n = 0; n < bench::kPictureCount; ++n) {
        const std::string_view name = kPictures[n].name;
        if (name.starts_with("png") || name == "gif") b->Arg(n);
      }
    })
    ->Unit(benchmark::kMicrosecond);

// What the label endpoint does with an uploaded picture and no placement fields.
void BM_ImageLabel(benchmark::State& state) {
  const std::string& file = PictureBytes(static_cast<int>(state.range(0)));
  state.SetLabel(kPictures[state.range(0)].name);
  std::size_t size = 0;
  for (auto _ : state) {
    ImageLabel label = NewImageLabel(file, 0, 0, 0);
    if (!label.Image) state.SkipWithError("picture not decoded");
    if (LooksLikeUPSImageLabel(*label.Image)) {
      Bitmap trimmed = TrimWhitespace(*label.Image);
      if (FourXsixRatio(trimmed.Width(), trimmed.Height())) label.Image = std::move(trimmed);
    }
    FitImage(label);
    CenterImage(label);
    std::string zpl = ZPL(label);
    size = zpl.size();
    benchmark::DoNotOptimize(zpl.data());
  }
  state.counters["zpl_bytes"] = static_cast<double>(size);
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_ImageLabel)->DenseRange(0, bench::kPictureCount - 1)->Unit(benchmark::kMicrosecond);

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
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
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
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PackingSlipFromJson)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tw::zpl
