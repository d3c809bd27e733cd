// The page is rendered afresh on every page GET: this measures that for a template of about the
// page's real size (1 MB, placeholders near the start as the page has them, "</html>" at the end).
#include <benchmark/benchmark.h>

#include <string>

#include "service/host.h"

namespace {

std::string pageOfSize(size_t size) {
  std::string head = "<!doctype html><html><head><script>const encoderBase=\"";
  head += sorvinta::service::kBasePlaceholder;
  head += "\";const encoderToken=\"";
  head += sorvinta::service::kKeyPlaceholder;
  head += "\";</script></head><body><div id=\"tnDiag\"></div><script>const tnCoreWasm=\"";
  std::string tail = "\";</script></body></html>";
  std::string filler;
  // base64-like text, the bulk of the real page
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; head.size() + filler.size() + tail.size() < size; ++i)
    filler.push_back(alphabet[(i * 7) % 64]);
  return head + filler + tail;
}

void renderPage(benchmark::State& state) {
  auto host = sorvinta::service::newHost("127.0.0.1:40000", "settings.json", pageOfSize(state.range(0)), "");
  for (auto _ : state) {
    auto page = host->render();
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(renderPage)->Arg(1 << 20)->Arg(962'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
