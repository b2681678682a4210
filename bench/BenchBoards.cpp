/*
 * Derives benchmark boards from the default scenario board: one nests bridges past the bus-number
 * limit, the other overrides three selector values.
 */
#include "bench/BenchBoards.h"

#include "sim/Scenarios.h"
#include "sim/SidebandMap.h"

namespace bench {

namespace {

constexpr uint16_t ClassBridge = 0x0604;
constexpr uint16_t ClassVga = 0x0300;
constexpr unsigned DeepBridges = 260;  // more than there are bus numbers

}  // namespace

sim::Board DeepHierarchyBoard() {
  sim::Board b = sim::DefaultBoard();
  b.name = "deep-hierarchy";
  sim::PciFunction vga;
  vga.classCode = ClassVga;
  std::vector<sim::PciFunction> below{vga};
  // Builds from the inside out: each pass wraps the chain so far in a new bridge, so the VGA
  // device ends up below all 260.
  for (unsigned i = 0; i < DeepBridges; ++i) {
    sim::PciFunction bridge;
    bridge.classCode = ClassBridge;
    bridge.headerType = 0x01;
    bridge.children = std::move(below);
    below = {std::move(bridge)};
  }
  b.rootPorts[0].children = std::move(below);
  return b;
}

sim::Board SweepBoard(uint8_t revisionId, uint32_t strapSelector, uint8_t pmcSelector) {
  sim::Board b = sim::DefaultBoard();
  b.revisionId = revisionId;
  // The selector lands in bits 4:2 and the register's other bits become 0: selector 5 is stored as
  // 0x14.
  b.sideband[sim::SidebandKey(sim::StrapPort, sim::StrapRegister)].value = strapSelector << 2;
  // Relies on the default board carrying a configuration record.
  b.platformConfig->PmcCommandSelect = pmcSelector;
  return b;
}

}  // namespace bench
