// Scenario boards. Each starts from the rich default and changes what its
// name says, so a difference between two scenarios' traces is that change.
#include "sim/Scenarios.h"

#include <functional>
#include <stdexcept>

#include "sim/SidebandMap.h"

namespace sim {

namespace {

constexpr uint32_t Punit39Bit26 = 0x04000000;
constexpr uint32_t Punit39Bits25And24 = 0x03000000;

constexpr uint16_t ClassBridge = 0x0604;
constexpr uint16_t ClassVga = 0x0300;
constexpr uint16_t ClassNetwork = 0x0200;

PciFunction Endpoint(uint8_t device, uint8_t function, uint16_t classCode) {
  PciFunction f;
  f.device = device;
  f.function = function;
  f.classCode = classCode;
  return f;
}

PciFunction Bridge(uint8_t device, std::vector<PciFunction> children) {
  PciFunction f = Endpoint(device, 0, ClassBridge);
  f.headerType = 0x01;
  f.children = std::move(children);
  return f;
}

// Bridges one below the other, each the only device on its bus, and a VGA
// controller on the bus below the last.
std::vector<PciFunction> BridgeChain(unsigned bridges) {
  std::vector<PciFunction> below = {Endpoint(0, 0, ClassVga)};
  for (unsigned i = 0; i < bridges; ++i) {
    below = {Bridge(0, std::move(below))};
  }
  return below;
}

void SetStrap(Board &b, uint32_t selector) {
  b.sideband[SidebandKey(StrapPort, StrapRegister)].value = selector << 2;
}

struct Variation {
  const char *name;
  std::function<void(Board &)> change;
};

std::vector<Variation> Variations() {
  return {
      {"early-revision", [](Board &b) { b.revisionId = 0x04; }},  // ordinal 1
      {"revision-10", [](Board &b) { b.revisionId = 0x10; }},     // ordinal 8
      {"revision-9c", [](Board &b) { b.revisionId = 0x9C; }},     // ordinal 15
      {"revision-40",
       [](Board &b) {
         b.revisionId = 0x40;  // unrecognised: ordinal 32
         b.punitAckAfterPolls = 5;
       }},
      {"revision-variant-9d", [](Board &b) { b.revisionId = 0x9D; }},  // bits 1:0 = 01, ordinal 15
      {"revision-variant-31", [](Board &b) { b.revisionId = 0x31; }},  // bits 1:0 = 01, ordinal 24
      {"strap-1", [](Board &b) { SetStrap(b, 1); }},
      {"strap-2", [](Board &b) { SetStrap(b, 2); }},
      {"strap-3", [](Board &b) { SetStrap(b, 3); }},
      {"strap-4",
       [](Board &b) {
         SetStrap(b, 4);
         b.sideband[SidebandKey(StrapPort, StrapCompareRegister)].value = 0xE6;
       }},
      {"strap-4-early",
       [](Board &b) {
         SetStrap(b, 4);
         b.sideband[SidebandKey(StrapPort, StrapCompareRegister)].value = 0x26;
         b.revisionId = 0x9C;
       }},
      {"strap-4-no-match",
       [](Board &b) {
         SetStrap(b, 4);
         b.sideband[SidebandKey(StrapPort, StrapCompareRegister)].value = 0x27;
       }},
      {"strap-5", [](Board &b) { SetStrap(b, 5); }},
      {"strap-6", [](Board &b) { SetStrap(b, 6); }},
      {"strap-7", [](Board &b) { SetStrap(b, 7); }},
      {"profile-1", [](Board &b) { b.platformConfig->PunitProfile = 1; }},
      {"profile-3",
       [](Board &b) {
         b.platformConfig->PunitProfile = 3;
         b.platformConfig->IgdPunitBitOff = 1;
       }},
      {"profile-off",
       [](Board &b) {
         b.platformConfig->PunitProfileOff = 1;
         b.platformConfig->ProfileLevel = 0xFF;
       }},
      {"pmc-fixed", [](Board &b) { b.platformConfig->PmcCommandByConfig = 0; }},
      {"pmc-fixed-bit31-stuck",
       [](Board &b) {
         b.platformConfig->PmcCommandByConfig = 0;
         b.pmcBit31ClearsAfterReads = -1;
       }},
      {"pmc-bit31-stuck", [](Board &b) { b.pmcBit31ClearsAfterReads = -1; }},
      {"pmc-bit15-stuck", [](Board &b) { b.pmcBit15ClearsAfterReads = -1; }},
      {"pmc-select-2", [](Board &b) { b.platformConfig->PmcCommandSelect = 2; }},
      {"pmc-select-2-stuck",
       [](Board &b) {
         b.platformConfig->PmcCommandSelect = 2;
         b.sideband[SidebandKey(PunitPort, PunitGateRegister)].value = Punit39Bits25And24 | 0x3;
       }},
      {"pmc-select-0", [](Board &b) { b.platformConfig->PmcCommandSelect = 0; }},
      {"pmc-skipped",
       [](Board &b) {
         b.sideband[SidebandKey(PunitPort, PunitGateRegister)].value = Punit39Bit26;
       }},
      {"no-smram-hob", [](Board &b) { b.smram.clear(); }},
      {"smram-rounded-hobs", [](Board &b) { b.faults.roundHobLengths = true; }},
      {"marker-hob-fails", [](Board &b) { b.faults.failCreateHob = {1}; }},
      {"no-product-variable", [](Board &b) { b.productVariable.reset(); }},
      {"variable-ppi-absent", [](Board &b) { b.faults.variablePpiAbsent = true; }},
      {"variable-byte1-05",
       [](Board &b) {
         b.productVariable = std::vector<uint8_t>{0x00, 0x05};
       }},
      {"variable-byte1-1a-dev3-absent",
       [](Board &b) {
         b.productVariable = std::vector<uint8_t>{0x7F, 0x1A};
         b.dev3VendorId = 0xFFFF;
       }},
      {"igd-absent", [](Board &b) { b.igdVendorId = 0xFFFF; }},
      {"prefer-igd", [](Board &b) { b.platformConfig->PreferAddInVga = 0; }},
      {"igd-decode-unmanaged", [](Board &b) { b.platformConfig->ManageIgdVgaDecode = 0; }},
      {"nested-bridges",
       [](Board &b) {
         // Port 0: bridge -> bridge -> multi-function device with VGA in
         // function 3; port 2: a lone endpoint; port 3: a bridge with nothing below.
         PciFunction multi = Endpoint(2, 0, ClassNetwork);
         multi.headerType = 0x80;
         b.rootPorts[0].children = {Bridge(0, {Bridge(1, {multi, Endpoint(2, 3, ClassVga)})}),
                                    Endpoint(4, 0, ClassNetwork)};
         b.rootPorts[2].present = true;
         b.rootPorts[2].children = {Endpoint(0, 0, ClassNetwork)};
         b.rootPorts[3].present = true;
         b.rootPorts[3].children = {Bridge(0, {})};
       }},
      // Root port 0 opens bus 1 and 254 bridges below it every further bus up
      // to 0xFF: the deepest chain the bus numbers allow, every bridge
      // numbered and the VGA controller at the bottom found.
      {"bridge-chain-254", [](Board &b) { b.rootPorts[0].children = BridgeChain(254); }},
      {"no-root-port",
       [](Board &b) {
         for (RootPort &port : b.rootPorts) {
           port = RootPort{};
         }
       }},
      {"serial-io-partial",
       [](Board &b) {
         b.serialIo[1].present = false;
         b.serialIo[4].present = false;
       }},
      // The module's dependency is never met: it is not dispatched.
      {"platform-config-absent", [](Board &b) { b.faults.platformConfigAbsent = true; }},
      // The dependency is met by a PPI that carries no record: the module
      // runs and, finding no record, reads every field as 0.
      {"platform-config-no-record", [](Board &b) { b.platformConfig.reset(); }},
  };
}

}  // namespace

Board DefaultBoard() {
  Board b;
  b.name = "default";
  b.revisionId = 0x20;
  PlatformConfigFields c;
  c.PunitProfile = 8;
  c.ProfileLevel = 2;
  c.PunitReg07Low = 0x42;
  c.PmcCommandByConfig = 1;
  c.PmcCommandSelect = 1;
  c.ManageIgdVgaDecode = 1;
  c.PreferAddInVga = 1;
  b.platformConfig = c;
  b.smram.push_back(
      {std::nullopt, {{0xA0000, 0xA0000, 0x20000, 0xA}, {0x7B000000, 0x7B000000, 0x400000, 0xA}}});
  b.rootPorts[0].present = true;
  b.rootPorts[0].children = {Bridge(0, {Endpoint(0, 0, ClassVga)})};
  b.productVariable = std::vector<uint8_t>{0x00, 0x19};
  b.cmosBank2[0x54] = 0x01;
  return b;
}

std::vector<std::pair<std::string, Board>> ScenarioBoards() {
  std::vector<std::pair<std::string, Board>> boards;
  boards.emplace_back("default", DefaultBoard());
  for (const Variation &v : Variations()) {
    Board b = DefaultBoard();
    b.name = v.name;
    v.change(b);
    boards.emplace_back(v.name, std::move(b));
  }
  return boards;
}

Board ScenarioBoard(const std::string &name) {
  for (auto &scenario : ScenarioBoards()) {
    if (scenario.first == name) {
      return std::move(scenario.second);
    }
  }
  throw std::invalid_argument("no scenario " + name);
}

}  // namespace sim
