// Throughput of the engines: full boots of the default board and of the
// deepest bus hierarchy on the host engine and the image engine, and the
// sweep of every revision ID, clock strap selector and PMC selector on the
// host engine. Figures only; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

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

constexpr unsigned SweepBoots = 256 * 8 * 4;

// Boot number i of the sweep: revision i / 32, strap (i / 4) % 8, PMC selector i % 4.
bool SweepBoot(unsigned i) {
  const sim::BootResult r = sim::RunHost(
      bench::SweepBoard(static_cast<uint8_t>(i / 32), (i / 4) % 8, static_cast<uint8_t>(i % 4)));
  return r.outcome == sim::Outcome::Returned;
}

// 256 revision IDs x 8 strap selectors x 4 PMC selectors, one iteration each.
void BM_HostSweep(benchmark::State &state) {
  for (auto _ : state) {
    uint64_t returned = 0;
    for (unsigned i = 0; i < SweepBoots; ++i) {
      returned += SweepBoot(i) ? 1 : 0;
    }
    benchmark::DoNotOptimize(returned);
    state.counters["returned"] = double(returned);
  }
}

// The same sweep spread over one thread per core (each thread boots on its
// own platform and foundation).
void BM_HostSweepAllCores(benchmark::State &state) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    std::atomic<unsigned> next{0};
    std::atomic<uint64_t> returned{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (unsigned i = next++; i < SweepBoots; i = next++) {
          returned += SweepBoot(i) ? 1 : 0;
        }
      });
    }
    for (std::thread &t : pool) {
      t.join();
    }
    state.counters["returned"] = double(returned.load());
    state.counters["threads"] = double(threads);
  }
}

}  // namespace

BENCHMARK(BM_HostDefault)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostDeepHierarchy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageDefault)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageDeepHierarchy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostSweep)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HostSweepAllCores)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
