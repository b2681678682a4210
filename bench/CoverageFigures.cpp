// What collecting the image's coverage costs, and what the scenario set
// reaches: every scenario board booted on the image engine without coverage
// and with it, in one run, rounds of each in turn; then the coverage the set
// gives of the module's lines, branches and functions.
// Usage: sip_coverage_figures [rounds]  (default 20)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coverage/ImageCode.h"
#include "coverage/ImageCoverage.h"
#include "coverage/Tracefile.h"
#include "emu/ImageEngine.h"
#include "image/Companion.h"
#include "sim/Scenarios.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string Share(size_t hit, size_t all) {
  char text[64];
  std::snprintf(text, sizeof text, "%zu of %zu (%.1f%%)", hit, all,
                all == 0 ? 0.0 : 100.0 * static_cast<double>(hit) / static_cast<double>(all));
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const auto boards = sim::ScenarioBoards();
  const std::string image = emu::DefaultImagePath();
  const cov::ImageCode code =
      cov::ImageCode::Load(image, emu::DefaultMapPath(), img::CompanionPath(image), SIP_SOURCE_DIR);
  emu::ImageOptions plain;
  emu::ImageOptions covered;
  emu::CodeCoverage record;
  covered.coverage = &record;
  // Warm both machines (each keeps its own translated code).
  for (const auto &[name, board] : boards) {
    emu::RunImage(board, plain);
    emu::RunImage(board, covered);
  }
  Clock::duration without{}, with{}, mapping{};
  cov::Tracefile trace;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (const auto &[name, board] : boards) {
      emu::RunImage(board, plain);
    }
    const auto middle = Clock::now();
    record = emu::CodeCoverage{};
    for (const auto &[name, board] : boards) {
      emu::RunImage(board, covered);
    }
    const auto booted = Clock::now();
    trace = cov::ImageTracefile(code, cov::Runs(code, record), "image");
    const auto end = Clock::now();
    without += middle - start;
    with += booted - middle;
    mapping += end - booted;
  }
  const double plainMs = 1000 * Seconds(without) / rounds;
  const double coveredMs = 1000 * Seconds(with) / rounds;
  const double mappingMs = 1000 * Seconds(mapping) / rounds;
  std::printf("%zu scenario boards on the image engine, %d rounds each way, in one run:\n",
              boards.size(), rounds);
  std::printf("  without coverage         %8.2f ms a round\n", plainMs);
  std::printf("  with coverage recorded   %8.2f ms a round (%.2fx)\n", coveredMs,
              coveredMs / plainMs);
  std::printf("  and mapped to a tracefile %7.2f ms more (%.2fx in all)\n", mappingMs,
              (coveredMs + mappingMs) / plainMs);
  const cov::Totals t = cov::Count(trace);
  std::printf("The scenario set on the image: lines %s, branches %s, functions %s\n",
              Share(t.linesHit, t.lines).c_str(), Share(t.branchesHit, t.branches).c_str(),
              Share(t.functionsHit, t.functions).c_str());
  return 0;
}
