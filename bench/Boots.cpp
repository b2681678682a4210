// Throughput of the engines: full boots of the default board and of the
// deepest bus hierarchy on the host engine and the image engine, and the
// sweep of every revision ID, clock strap selector and PMC selector on the
// host engine. Figures only; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include "BenchBoards.h"
#include "Engine.h"
#include "ImageEngine.h"
#include "Scenarios.h"

namespace {

void Count(benchmark::State &state, const sim::BootResult &r) {
  if (r.outcome != sim::Outcome::Returned) {
    state.SkipWithError(r.error.c_str());
  }
  benchmark::DoNotOptimize(r.trace.data());
}

void HostBoot(benchmark::State &state, const sim::Board &board) {
  for (auto _ : state) {
    Count(state, sim::RunHost(board));
  }
  state.counters["boots/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void ImageBoot(benchmark::State &state, const sim::Board &board) {
  uint64_t instructions = 0;
  uint64_t waits = 0;
  uint32_t stack = 0;
  for (auto _ : state) {
    emu::ImageDetails details;
    emu::ImageOptions options;
    options.details = &details;
    const sim::BootResult r = emu::RunImage(board, options);
    Count(state, r);
    instructions = r.instructions;
    waits = details.waitInstructions;
    stack = r.peakStack;
  }
  state.counters["boots/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["instructions"] = double(instructions);
  state.counters["inWaits"] = double(waits);
  state.counters["peakStack"] = double(stack);
}

void BM_HostDefault(benchmark::State &state) {
  HostBoot(state, sim::DefaultBoard());
}
void BM_HostDeepHierarchy(benchmark::State &state) {
  HostBoot(state, bench::DeepHierarchyBoard());
}
void BM_ImageDefault(benchmark::State &state) {
  ImageBoot(state, sim::DefaultBoard());
}
void BM_ImageDeepHierarchy(benchmark::State &state) {
  ImageBoot(state, bench::DeepHierarchyBoard());
}

// 256 revision IDs x 8 strap selectors x 4 PMC selectors, one iteration each.
void BM_HostSweep(benchmark::State &state) {
  for (auto _ : state) {
    uint64_t returned = 0;
    for (unsigned rev = 0; rev < 256; ++rev) {
      for (uint32_t strap = 0; strap < 8; ++strap) {
        for (uint8_t pmc = 0; pmc < 4; ++pmc) {
          const sim::BootResult r =
              sim::RunHost(bench::SweepBoard(static_cast<uint8_t>(rev), strap, pmc));
          returned += r.outcome == sim::Outcome::Returned ? 1 : 0;
        }
      }
    }
    benchmark::DoNotOptimize(returned);
    state.counters["returned"] = double(returned);
  }
}

}  // namespace

BENCHMARK(BM_HostDefault)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostDeepHierarchy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageDefault)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageDeepHierarchy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostSweep)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
