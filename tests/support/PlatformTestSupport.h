// Small helpers for driving the simulated platform the way the module does.
#pragma once

#include <cstdint>

#include "sim/Platform.h"

namespace simtest {

// Packs the location into the window at 0xE0000000: 1 MiB per bus, 32 KiB per device, 4 KiB per
// function. 0:31.0 offset 0x08 gives 0xE00F8008. Nothing is masked, so an oversized argument
// spills into the next field.
constexpr uint32_t Cfg(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset) {
  return 0xE0000000u + (bus << 20) + (device << 15) + (function << 12) + offset;
}

constexpr uint32_t SbControl = Cfg(0, 0, 0, 0xD0);
constexpr uint32_t SbData = Cfg(0, 0, 0, 0xD4);
constexpr uint32_t SbAddrExt = Cfg(0, 0, 0, 0xD8);
constexpr uint32_t SbAddrExt2 = Cfg(0, 0, 0, 0xDC);

// Keeps only the low byte of `reg`; callers put the rest in SbAddrExt. Opcode 0x06, port 0x04, reg
// 0x165 gives 0x060465F0.
constexpr uint32_t Control(uint8_t opcode, uint8_t port, uint32_t reg) {
  return static_cast<uint32_t>(opcode) << 24 | static_cast<uint32_t>(port) << 16 |
         (reg & 0xFF) << 8 | 0xF0;
}

// The four port writes that open the configuration window at 0xE0000000.
inline void OpenWindow(sim::Platform &p) {
  // Each 0xCF8 write selects the register that the next 0xCFC write fills, so the pairs must stay
  // together.
  p.ioWrite(0xCF8, 4, 0x800000D4);
  p.ioWrite(0xCFC, 4, 0xE0000001);
  p.ioWrite(0xCF8, 4, 0x800000D0);
  p.ioWrite(0xCFC, 4, 0x110327F0);
}

inline uint32_t SbRead(sim::Platform &p, uint8_t opcode, uint8_t port, uint32_t reg,
                       bool clearExt2 = false) {
  if (clearExt2) {
    p.mmioWrite(SbAddrExt2, 4, 0);
  }
  p.mmioWrite(SbAddrExt, 4, reg & 0xFFFFFF00u);
  p.mmioWrite(SbControl, 4, Control(opcode, port, reg));
  return p.mmioRead(SbData, 4);
}

inline void SbWrite(sim::Platform &p, uint8_t opcode, uint8_t port, uint32_t reg, uint32_t value,
                    bool clearExt2 = false) {
  if (clearExt2) {
    p.mmioWrite(SbAddrExt2, 4, 0);
  }
  p.mmioWrite(SbAddrExt, 4, reg & 0xFFFFFF00u);
  // Data must be in place before the control write, which starts the operation.
  p.mmioWrite(SbData, 4, value);
  p.mmioWrite(SbControl, 4, Control(opcode, port, reg));
}

}  // namespace simtest
