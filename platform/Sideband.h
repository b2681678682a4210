// Sideband message-bus access through the host bridge registers 0:0.0
// 0xD0..0xDC, and the one legacy-port write that opens the window.
#pragma once

#include <stdint.h>

#include "base/Attributes.h"

namespace sip {

// A port as its messages address it: bits 31:24 the port's read opcode,
// bits 23:16 the port number, bits 7:4 all four byte enables. A message adds
// the low byte of its register in bits 15:8; a write uses the opcode after
// the read opcode.
enum class SidebandPort : uint32_t {};

constexpr SidebandPort MakeSidebandPort(uint8_t port, uint8_t readOpcode) {
  return static_cast<SidebandPort>((static_cast<uint32_t>(readOpcode) << 24) |
                                   (static_cast<uint32_t>(port) << 16) | 0xF0u);
}

// SidebandPortTable: the ports the module uses, each with its opcode pair;
// the pair is a property of the port, not of the register. Ports named by
// their role where they have one (the simulator names them so too,
// sim/SidebandMap.h); the strap port 0x14 and port 0x1C are only ever read.
constexpr SidebandPort SidebandPort00 = MakeSidebandPort(0x00, 0x10);
constexpr SidebandPort SidebandPort02 = MakeSidebandPort(0x02, 0x10);
constexpr SidebandPort SidebandPortWindow = MakeSidebandPort(0x03, 0x10);  // and defaults
constexpr SidebandPort SidebandPortPunit = MakeSidebandPort(0x04, 0x06);
constexpr SidebandPort SidebandPortStrap = MakeSidebandPort(0x14, 0x10);
constexpr SidebandPort SidebandPort1B = MakeSidebandPort(0x1B, 0x06);
constexpr SidebandPort SidebandPort1C = MakeSidebandPort(0x1C, 0x10);

constexpr uint32_t SidebandReadControl(SidebandPort port, uint32_t reg) {
  return static_cast<uint32_t>(port) | ((reg & 0xFFu) << 8);
}

constexpr uint32_t SidebandWriteControl(SidebandPort port, uint32_t reg) {
  return SidebandReadControl(port, reg) + 0x01000000u;
}

SIP_SHARED uint32_t SidebandRead(SidebandPort port, uint32_t reg, bool clearExt2 = false);
SIP_SHARED void SidebandWrite(SidebandPort port, uint32_t reg, uint32_t value,
                              bool clearExt2 = false);
SIP_SHARED void SidebandModify(SidebandPort port, uint32_t reg, uint32_t clearMask,
                               uint32_t setMask, bool clearExt2 = false);
void SidebandWriteLegacy(SidebandPort port, uint32_t reg, uint32_t value);

// Messages to the power unit with the second extension register left alone,
// the case of nearly every power-unit access.
SIP_SHARED uint32_t PunitRead(uint32_t reg);
SIP_SHARED void PunitWrite(uint32_t reg, uint32_t value);
SIP_SHARED void PunitModify(uint32_t reg, uint32_t clearMask, uint32_t setMask);

}  // namespace sip
