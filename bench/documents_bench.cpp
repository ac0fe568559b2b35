// Documents printed as ZPL: the whole document path (Ghostscript, reading its pages, one label
// per page) next to Ghostscript's own render of the same pages. The difference is what our side
// adds per page; most of either figure is Ghostscript starting.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "ghostscript/process.h"
#include "ghostscript/render.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tw::ghostscript {
namespace {

constexpr int kPages = 2;

// A two-page 4 x 6 inch PDF like the carriers' labels: frames, text and a filled shape per page.
const std::string& Document() {
  static test::TempDir dir{"tw-documents-bench"};
  static const std::string file = [] {
    std::string ps = "%!PS-Adobe-3.0\n/Helvetica findfont 18 scalefont setfont\n";
    for (int n = 1; n <= kPages; ++n) {
      ps += "<< /PageSize [288 432] >> setpagedevice\n4 setlinewidth 10 10 268 412 rectstroke\n";
      ps += "20 300 moveto (SHIP TO: PAGE " + std::to_string(n) + ") show\n";
      ps += "0 1 30 { 3 mul 20 add 40 moveto 0 80 rlineto stroke } for\n";
      ps += "newpath 144 200 40 0 360 arc fill\nshowpage\n";
    }
    std::string ps_file = (dir / "doc.ps").string(), pdf = (dir / "doc.pdf").string();
    test::WriteFile(dir / "doc.ps", ps);
    (void)Run({"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps_file});
    return pdf;
  }();
  return file;
}

void PerPage(benchmark::State& state) {
  state.counters["per_page"] =
      benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Ghostscript alone: the same arguments, its pages read whole and dropped.
void BM_GhostscriptRender(benchmark::State& state) {
  auto args = buildRenderArgs(Document(), kLabelDpi);
  for (auto _ : state) {
    auto run = Run(args, Streams::Apart);
    if (!run || run->status != 0) state.SkipWithError("gs failed");
    benchmark::DoNotOptimize(run);
  }
  PerPage(state);
}
BENCHMARK(BM_GhostscriptRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// The document path: Ghostscript streamed through the page reader into one ZPL job.
void BM_DocumentToZpl(benchmark::State& state) {
  const std::string& file = Document();
  for (auto _ : state) {
    log::Capture quiet;  // the command line logged for every document
    std::string job;
    auto pages = RenderLabels(file, [&](std::string_view label) -> Result<void> {
      job += label;
      return {};
    });
    if (!pages) state.SkipWithError("rendering failed");
    benchmark::DoNotOptimize(job);
  }
  PerPage(state);
}
BENCHMARK(BM_DocumentToZpl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tw::ghostscript
