// Scenario boards. Each starts from the rich default and changes what its
// name says, so a difference between two scenarios' traces is that change.
#include "sim/Scenarios.h"

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include "sim/Foundation.h"
#include "sim/SidebandMap.h"

namespace sim {

namespace {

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

// A HOB of `bytes` bytes for a list's leading or trailing bytes: its type and
// length as given (one shorter than its header has those alone), the rest
// filled; a GUID HOB of 24 bytes or more named `name` when one is given.
std::vector<uint8_t> RawHob(uint16_t type, uint16_t length, size_t bytes,
                            const Guid *name = nullptr) {
  std::vector<uint8_t> hob(bytes, 0x5C);
  std::memcpy(hob.data(), &type, 2);
  std::memcpy(hob.data() + 2, &length, 2);
  if (bytes >= 8) {
    std::memset(hob.data() + 4, 0, 4);
  }
  if (name != nullptr && bytes >= 24) {
    std::memcpy(hob.data() + 8, name->data(), name->size());
  }
  return hob;
}

constexpr uint16_t HobTypeResourceDescriptor = 0x0003;
constexpr uint16_t HobTypeGuid = 0x0004;

// A second SMRAM reservation after the default one, with `regions` regions
// of 1 MiB and the count field `count`.
void SecondReservation(Board &b, uint32_t regions, std::optional<uint32_t> count) {
  SmramReservation r;
  r.count = count;
  for (uint32_t i = 0; i < regions; ++i) {
    const uint64_t start = 0x7C000000 + 0x100000ull * i;
    r.regions.push_back({start, start, 0x100000, 0xA});
  }
  b.smram.push_back(r);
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
         b.sideband[SidebandKey(StrapPort, StrapCompareRegister)].value = StrapCompareMatch;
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
         b.sideband[SidebandKey(PunitPort, PunitGateRegister)].value = PunitHandshakeBits | 0x3;
       }},
      {"pmc-select-0", [](Board &b) { b.platformConfig->PmcCommandSelect = 0; }},
      {"pmc-skipped",
       [](Board &b) {
         b.sideband[SidebandKey(PunitPort, PunitGateRegister)].value = PunitGateClosed;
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
      // Hardware the default board does not show.
      {"interrupts-disabled", [](Board &b) { b.interruptsEnabled = false; }},
      {"msr-610-low-bits", [](Board &b) { b.msr610 = 0x123; }},
      {"punit-never-acknowledges", [](Board &b) { b.punitAckAfterPolls = -1; }},
      {"serial-io-function-disabled",
       [](Board &b) { b.pmcFunctionDisable = 0x3Eu << 25; }},  // controllers 2 to 6
      {"serial-io-decoding-on", [](Board &b) { b.serialIo[2].command = 0x02; }},
      {"variable-byte1-20",
       [](Board &b) {
         b.productVariable = std::vector<uint8_t>{0x00, 0x20};
       }},
      {"variable-byte1-00",
       [](Board &b) {
         b.productVariable = std::vector<uint8_t>{0x00, 0x00};
       }},
      {"pmc-select-3", [](Board &b) { b.platformConfig->PmcCommandSelect = 3; }},
      // Two bridges side by side on the first bus: when the second one's bus
      // is done, so is the first one's, and the walk climbs past both.
      {"sibling-bridges",
       [](Board &b) {
         b.rootPorts[0].children = {Bridge(0, {Endpoint(0, 0, ClassNetwork)}),
                                    Bridge(1, {Endpoint(0, 0, ClassVga)})};
       }},
      // One bridge more than the bus numbers allow: the last is left
      // unnumbered, and root port 1 after it gets no bus at all.
      {"bridge-chain-255",
       [](Board &b) {
         b.rootPorts[0].children = BridgeChain(255);
         b.rootPorts[1].present = true;
         b.rootPorts[1].children = {Endpoint(0, 0, ClassNetwork)};
       }},
      // The PM timer near the top of its 24 bits: the first waits see it roll over.
      {"pm-timer-wraps", [](Board &b) { b.pmTimerStart = 0xFFFFF0; }},
      // The PM timer stands still: every wait ends when its readings run out.
      {"pm-timer-stuck", [](Board &b) { b.pmTimerStep = 0; }},
      // It stands still just below rolling over: the waits run out still
      // waiting for the roll-over.
      {"pm-timer-stuck-at-top",
       [](Board &b) {
         b.pmTimerStart = 0xFFFFFF;
         b.pmTimerStep = 0;
       }},
      // Half its range per reading from above the middle: the first wait sees
      // it pass the target by wrapping.
      {"pm-timer-coarse",
       [](Board &b) {
         b.pmTimerStart = 0x900000;
         b.pmTimerStep = 0x800000;
       }},
      // HOB lists and foundations the default board does not show.
      {"hob-list-fails", [](Board &b) { b.faults.failGetHobList = true; }},
      {"phit-other-type", [](Board &b) { b.hobShape.phitType = 0x0002; }},
      {"phit-too-short", [](Board &b) { b.hobShape.phitLength = 48; }},
      {"end-inside-phit", [](Board &b) { b.hobShape.endFromPhit = 16; }},
      {"end-below-phit", [](Board &b) { b.hobShape.endSkew = -0x1000; }},
      {"end-short-of-end-hob", [](Board &b) { b.hobShape.endSkew = -4; }},
      {"end-lags-behind", [](Board &b) { b.hobShape.endSkew = -16; }},
      {"end-runs-on", [](Board &b) { b.hobShape.endRunsOn = true; }},
      {"hob-shorter-than-header",
       [](Board &b) { b.hobShape.leading = RawHob(HobTypeResourceDescriptor, 4, 4); }},
      {"guid-hob-without-name", [](Board &b) { b.hobShape.leading = RawHob(HobTypeGuid, 16, 16); }},
      {"reservation-without-block",
       [](Board &b) { b.hobShape.leading = RawHob(HobTypeGuid, 24, 24, &SmramReserveHobGuid); }},
      {"smram-count-zero", [](Board &b) { b.smram[0].count = 0; }},
      {"smram-count-past-regions", [](Board &b) { b.smram[0].count = 3; }},
      {"smram-count-huge", [](Board &b) { b.smram[0].count = 2046; }},
      {"smram-last-region-small", [](Board &b) { b.smram[0].regions.back().physicalSize = 0x800; }},
      {"smram-zero-size-region",
       [](Board &b) {
         auto &regions = b.smram[0].regions;
         regions.insert(regions.begin(), SmramRegion{0x90000, 0x90000, 0, 0xA});
       }},
      {"smram-rebuild-hob-fails", [](Board &b) { b.faults.failCreateHob = {2}; }},
      {"smram-descriptor-hob-fails", [](Board &b) { b.faults.failCreateHob = {3}; }},
      // A second reservation after the default one: the descriptor is taken
      // from it, the first one the search finds once the rebuilt one's
      // predecessor is retired.
      {"second-reservation-without-block",
       [](Board &b) { b.hobShape.trailing = RawHob(HobTypeGuid, 24, 24, &SmramReserveHobGuid); }},
      {"second-reservation-one-region", [](Board &b) { SecondReservation(b, 1, std::nullopt); }},
      {"second-reservation-count-huge", [](Board &b) { SecondReservation(b, 1, 0x10000); }},
      {"second-reservation-count-past-regions", [](Board &b) { SecondReservation(b, 1, 3); }},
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
