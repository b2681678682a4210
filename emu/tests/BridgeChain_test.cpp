// The deepest chain of bridges the bus numbers allow, on both engines: every
// bridge is numbered, the VGA controller at the bottom is found, and it
// decides the legacy VGA bit of the integrated graphics device; one bridge
// more and the controller sits behind a bridge no bus number is left for.
#include <gtest/gtest.h>

#include <vector>

#include "emu/ImageEngine.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

constexpr uint32_t Window = 0xE0000000;
constexpr uint32_t IgdLegacyVga = Window + (2u << 15) + 0x50;

// Secondary bus numbers written to bridges (offset 0x19, 8 bits), in order.
std::vector<uint64_t> Secondaries(const sim::Trace &trace) {
  std::vector<uint64_t> buses;
  for (const sim::Access &a : trace) {
    if (a.kind == sim::Kind::MmioWrite && a.width == 1 && (a.address & 0xFFF) == 0x19) {
      buses.push_back(a.value);
    }
  }
  return buses;
}

// The value of the last write to 0:2.0 offset 0x50.
uint64_t LastIgdWrite(const sim::Trace &trace) {
  uint64_t value = ~uint64_t{0};
  for (const sim::Access &a : trace) {
    if (a.kind == sim::Kind::MmioWrite && a.address == IgdLegacyVga) {
      value = a.value;
    }
  }
  return value;
}

sim::Board ChainBoard(unsigned extraBridges) {
  sim::Board board;
  for (const auto &[name, b] : sim::ScenarioBoards()) {
    if (name == "bridge-chain-254") {
      board = b;
    }
  }
  for (unsigned i = 0; i < extraBridges; ++i) {
    sim::PciFunction bridge;
    bridge.classCode = 0x0604;
    bridge.headerType = 0x01;
    bridge.children = std::move(board.rootPorts[0].children);
    board.rootPorts[0].children = {std::move(bridge)};
  }
  return board;
}

TEST(BridgeChain, EveryBridgeNumberedAndTheBottomVgaDecidesOnBothEngines) {
  std::vector<uint64_t> all;
  for (uint64_t bus = 2; bus <= 0xFF; ++bus) {
    all.push_back(bus);
  }
  for (const unsigned extra : {0u, 1u}) {
    const sim::Board board = ChainBoard(extra);
    for (const sim::BootResult &r : {sim::RunHost(board), emu::RunImage(board)}) {
      ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
      EXPECT_EQ(r.state.status, 0u);
      EXPECT_EQ(Secondaries(r.trace), all) << extra;
      // Found: bit 1 stays set, the add-in controller keeps legacy VGA.
      EXPECT_EQ(LastIgdWrite(r.trace), extra == 0 ? 0x0002u : 0x0000u) << extra;
    }
  }
}

}  // namespace
