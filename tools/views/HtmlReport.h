// The boot report: one self-contained page (XHTML-compatible HTML with
// inline SVG and CSS, no script, nothing fetched) that shows a boot as
// pictures: the final state at the top, the boot chart on the estimated
// silicon-time axis, the bus tree of the legacy-VGA walk, the SMRAM
// reservation before and after with the HOB list, and the changed registers.
// The compare report puts two boots side by side, step by step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/HostEngine.h"
#include "tools/views/TimeModel.h"

namespace views {

// What a board's boots reached of the module (report --coverage): the totals,
// a row per step and the unreached lines and branches of each, as the
// coverage summary tells them.
struct CoverageSection {
  std::string heading;  // what was covered, by what
  struct Count {
    size_t hit = 0;
    size_t all = 0;
  };
  Count lines, branches, functions;
  struct Step {
    std::string name;
    Count lines, branches;
    std::vector<std::string> unreached;  // "silicon/PmcCommand.cpp:95  `if (…)` — …"
  };
  std::vector<Step> steps;
};

struct ReportBoot {
  std::string label;  // "default board", "boot.json (saved)"
  std::string engine;
  // Null for a saved boot without its board file; a comparison lists the
  // board inputs that differ from it.
  const sim::Board *board = nullptr;
  sim::BootResult result;
  // With report --coverage: what its board reached of the module.
  const CoverageSection *coverage = nullptr;
};

std::string HtmlReport(const ReportBoot &boot, const AccessCosts &costs = {});
std::string HtmlCompare(const ReportBoot &a, const ReportBoot &b, const AccessCosts &costs = {});

// Every pairing of colours the page draws: text on its background, and
// marks (bars, patterns, outlines) on the page.
struct ColourPair {
  const char *use;
  uint32_t foreground;  // 0xRRGGBB
  uint32_t background;
  bool text;  // text must stand out by 4.5:1, marks by 3:1
};
std::vector<ColourPair> ReportColours();

}  // namespace views
