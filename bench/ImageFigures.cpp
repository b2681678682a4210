// Instructions per boot (the PM-timer waits apart) and peak stack of the
// image on every scenario board and the deepest bus hierarchy.
// Usage: sip_image_figures [image.efi]  (default: the build's image)
#include <cstdio>
#include <string>

#include "bench/BenchBoards.h"
#include "emu/ImageEngine.h"
#include "sim/Scenarios.h"

namespace {

// Boots the scenario boards and one deep bus hierarchy in the image engine and prints a row for
// each run. Wait instructions are subtracted from the total before the second running maximum sees
// it, so time spent polling doesn't decide which board ranks worst. Both maxima are printed once
// the loop has ended.
struct Worst {
  std::string name;
  uint64_t value = 0;
  void see(const std::string &n, uint64_t v) {
    // With >= a tie goes to the later board, and a first value of 0 still sets the name.
    if (v >= value) {
      name = n;
      value = v;
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  emu::ImageOptions options;
  if (argc > 1) {
    options.imagePath = argv[1];
  }
  auto boards = sim::ScenarioBoards();
  boards.emplace_back("deep-hierarchy", bench::DeepHierarchyBoard());
  std::printf("%-32s %12s %12s %12s %6s\n", "board", "instructions", "in waits", "outside",
              "stack");
  Worst stack;
  Worst outside;
  for (const auto &[name, board] : boards) {
    // This lives for one pass, so options must be pointed at the new object before the run.
    emu::ImageDetails details;
    options.details = &details;
    const sim::BootResult r = emu::RunImage(board, options);
    const uint64_t rest = r.instructions - details.waitInstructions;
    std::printf("%-32s %12llu %12llu %12llu %6u%s\n", name.c_str(),
                static_cast<unsigned long long>(r.instructions),
                static_cast<unsigned long long>(details.waitInstructions),
                static_cast<unsigned long long>(rest), r.peakStack,
                r.outcome == sim::Outcome::Returned ? "" : "  (did not return)");
    // A board that did not return still counts towards both maxima.
    stack.see(name, r.peakStack);
    outside.see(name, rest);
  }
  std::printf("peak stack over all boards: %llu bytes (%s)\n",
              static_cast<unsigned long long>(stack.value), stack.name.c_str());
  std::printf("most instructions outside waits: %llu (%s)\n",
              static_cast<unsigned long long>(outside.value), outside.name.c_str());
  return 0;
}
