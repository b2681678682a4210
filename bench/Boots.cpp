// Throughput of the engines: full boots of the default board and of the
// deepest bus hierarchy on the host engine and the image engine, and the
// sweep of every revision ID, clock strap selector and PMC selector on the
// host engine, as bare boots and as the sweep command runs it (boards from
// the board file, outcomes, decision table), side by side, and the default
// board under the real PEI core. Figures only;
// nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

#include "bench/BenchBoards.h"
#include "emu/ImageEngine.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tools/boardfile/BoardDocument.h"
#include "tools/views/Sweep.h"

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

void ImageBoot(benchmark::State &state, const sim::Board &board,
               emu::FoundationKind foundation = emu::FoundationKind::Simulated) {
  uint64_t instructions = 0;
  uint64_t waits = 0;
  uint32_t stack = 0;
  for (auto _ : state) {
    emu::ImageDetails details;
    emu::ImageOptions options;
    options.details = &details;
    options.foundation = foundation;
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
// The same image dispatched by the real PEI core from a boot volume.
void BM_PeiCoreDefault(benchmark::State &state) {
  ImageBoot(state, sim::DefaultBoard(), emu::FoundationKind::PeiCore);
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

// What `siliconinit sweep --set revision_id=0x00..0xFF --set strap=0..7
// --set config.PmcCommandSelect=0..3 [--threads 1]` does, the decision table
// written to a stream that drops it.
void SweepCommand(benchmark::State &state, unsigned threads) {
  class Discard : public std::streambuf {
   protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
  } discard;
  std::ostream out(&discard);
  const views::SweepCommand command;
  sweep::SweepOptions options;
  options.threads = threads;
  for (auto _ : state) {
    std::vector<sweep::SweepParameter> parameters;
    for (const char *setting :
         {"revision_id=0x00..0xFF", "strap=0..7", "config.PmcCommandSelect=0..3"}) {
      parameters.push_back(sweep::ParseSetting(setting));
    }
    sweep::SweepResult result =
        sweep::RunSweep(boardfile::DefaultBoardText(), "default.toml", parameters, options);
    views::WriteSweepReport(out, command, views::ReportSweep(std::move(result), {}));
  }
  state.counters["combinations"] = double(SweepBoots);
}

// The part of the sweep's work that bare boots do not do: a board per
// combination from the board document with the combination's values set.
void BM_SweepBoardsFromDocument(benchmark::State &state) {
  toml::table doc = boardfile::ParseDocument(boardfile::DefaultBoardText(), "default.toml");
  for (auto _ : state) {
    uint64_t sum = 0;
    for (unsigned i = 0; i < SweepBoots; ++i) {
      doc["soc"].as_table()->insert_or_assign("revision_id", int64_t{i / 32});
      doc["sideband"].as_table()->insert_or_assign("0x14:0x08", int64_t{(i / 4) % 8} << 2);
      doc["config"].as_table()->insert_or_assign("PmcCommandSelect", int64_t{i % 4});
      sum += boardfile::BoardFromTable(doc, "default.toml").revisionId;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_SweepCommand(benchmark::State &state) {
  SweepCommand(state, 1);
}
void BM_SweepCommandAllCores(benchmark::State &state) {
  SweepCommand(state, 0);
}

}  // namespace

BENCHMARK(BM_HostDefault)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostDeepHierarchy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageDefault)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageDeepHierarchy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeiCoreDefault)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostSweep)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SweepCommand)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SweepBoardsFromDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HostSweepAllCores)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SweepCommandAllCores)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
