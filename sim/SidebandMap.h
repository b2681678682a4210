// The units on the simulated message bus and the registers the simulator
// knows by name: the opcode pair each unit answers to, and one row per
// register (or run of registers) the module touches, named in every register
// snapshot, so that before and after of a boot hold the same keys, and in the
// decoded trace. Shared by the platform model, the scenarios and the decoder.
//
// These are the simulator's own numbers, kept apart from the module's on
// purpose: a constant both sides used would hide a wrong one.
#pragma once

#include <cstdint>

namespace sim {

struct SidebandPort {
  uint8_t port;
  uint8_t readOpcode;
  uint8_t writeOpcode;  // 0: the unit takes no writes
};

constexpr SidebandPort SidebandPorts[] = {
    {0x00, 0x10, 0x11}, {0x02, 0x10, 0x11}, {0x03, 0x10, 0x11}, {0x04, 0x06, 0x07},
    {0x14, 0x10, 0x00}, {0x1B, 0x06, 0x07}, {0x1C, 0x10, 0x00},
};

// The unit at `port`, or null when no unit sits there.
constexpr const SidebandPort *FindSidebandPort(uint8_t port) {
  for (const SidebandPort &p : SidebandPorts) {
    if (p.port == port) {
      return &p;
    }
  }
  return nullptr;
}

// Units and registers the models and scenarios act on.
constexpr uint8_t PunitPort = 0x04;              // the power unit
constexpr uint32_t PunitAckRegister = 0x05;      // request bits 1:0, acknowledge bit 8
constexpr uint32_t PunitGateRegister = 0x39;     // PMC gate bit 26, handshake bits 25:24
constexpr uint32_t PunitCommandRegister = 0x1D;  // the configured PMC command, bit 0
constexpr uint32_t PunitProfileRegister = 0x104;
constexpr uint8_t WindowPort = 0x03;
constexpr uint32_t WindowRegister = 0x27;  // configuration window base and enable
constexpr uint8_t StrapPort = 0x14;
constexpr uint32_t StrapRegister = 0x08;         // clock strap selector in bits 4:2
constexpr uint32_t StrapCompareRegister = 0x54;  // compared in bits 5:0
constexpr uint8_t SettlingPort = 0x1C;
constexpr uint32_t SettlingRegister = 0xFC;  // read and discarded before the fixed PMC command

// Fields of those registers, and what the module is expected to make of them.
constexpr uint32_t PunitAckRequest = 0x3;            // bits 1:0: the request
constexpr uint32_t PunitAckBit = 0x100;              // bit 8: the power unit acknowledged
constexpr uint32_t PunitGateClosed = 0x04000000;     // bit 26: the PMC command is gated off
constexpr uint32_t PunitHandshakeBits = 0x03000000;  // bits 25:24: the handshake still runs
constexpr unsigned StrapSelectorShift = 2;           // the selector in bits 4:2
constexpr unsigned StrapSelectors = 8;
constexpr uint32_t StrapCompareMask = 0x3F;   // bits 5:0
constexpr uint32_t StrapCompareMatch = 0x26;  // the compare value a strap setting needs

struct SidebandRegisterRow {
  uint8_t port;
  uint32_t first;
  uint32_t last;
  const char *name;
};

// Ascending by port, then register.
constexpr SidebandRegisterRow SidebandRegisters[] = {
    {0x00, 0x21, 0x21, "default (bits 31, 8)"},
    {0x02, 0x03, 0x03, "default (bits 20, 16, 10, 5, 4)"},
    {0x02, 0x04, 0x04, "default (bits 18, 4)"},
    {0x03, 0x0B, 0x0B, "default (bit 29 cleared)"},
    {WindowPort, WindowRegister, WindowRegister, "configuration window base"},
    {PunitPort, 0x04, 0x04, "revision setting"},
    {PunitPort, PunitAckRegister, PunitAckRegister, "acknowledge (request bits 1:0, ack bit 8)"},
    {PunitPort, 0x06, 0x06, "graphics bit 7, bit 4"},
    {PunitPort, 0x07, 0x07, "0x000A0100 + PunitReg07Low"},
    {PunitPort, 0x08, 0x09, "default"},
    {PunitPort, 0x0A, 0x0A, "revision setting"},
    {PunitPort, PunitCommandRegister, PunitCommandRegister, "configured command (bit 0)"},
    {PunitPort, 0x36, 0x36, "legacy VGA bits 1:0"},
    {PunitPort, PunitGateRegister, PunitGateRegister, "PMC gate (bit 26), handshake (bits 25:24)"},
    {PunitPort, 0x3A, 0x3A, "closing change (bit 4 clear, 7 and 3:0 set)"},
    {PunitPort, 0xD2, 0xD2, "table value by revision"},
    {PunitPort, 0xD5, 0xD5, "default (bits 30, 27:24)"},
    {PunitPort, PunitProfileRegister, PunitProfileRegister, "profile"},
    {PunitPort, 0x105, 0x10E, "profile-8 table"},
    {PunitPort, 0x130, 0x130, "table (bit 1)"},
    {PunitPort, 0x131, 0x134, "table"},
    {PunitPort, 0x142, 0x142, "clock-strap value"},
    {PunitPort, 0x148, 0x148, "subsystem IDs"},
    {PunitPort, 0x155, 0x156, "revision setting"},
    {PunitPort, 0x165, 0x165, "bit 0"},
    {PunitPort, 0x166, 0x166, "revision-variant bits 2:1"},
    {StrapPort, StrapRegister, StrapRegister, "clock strap (selector bits 4:2)"},
    {StrapPort, StrapCompareRegister, StrapCompareRegister, "strap compare (bits 5:0)"},
    {0x1B, 0x04, 0x04, "setting (bits 3:0 clear, 0xAA00 set)"},
    {SettlingPort, SettlingRegister, SettlingRegister, "status (read and discarded)"},
};

constexpr bool RowsAscendAndSitOnUnits() {
  const SidebandRegisterRow *previous = nullptr;
  for (const SidebandRegisterRow &r : SidebandRegisters) {
    if (r.first > r.last || FindSidebandPort(r.port) == nullptr) {
      return false;
    }
    if (previous != nullptr &&
        (r.port < previous->port || (r.port == previous->port && r.first <= previous->last))) {
      return false;
    }
    previous = &r;
  }
  return true;
}
static_assert(RowsAscendAndSitOnUnits(), "rows ascend, do not overlap and name a unit's register");

// The name of register `reg` of unit `port`, or null when the simulator has none.
constexpr const char *SidebandRegisterName(uint8_t port, uint32_t reg) {
  for (const SidebandRegisterRow &r : SidebandRegisters) {
    if (r.port == port && reg >= r.first && reg <= r.last) {
      return r.name;
    }
  }
  return nullptr;
}

}  // namespace sim
