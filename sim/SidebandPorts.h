// The units on the simulated message bus and the opcode pair each answers
// to; shared by the platform model and the trace decoder.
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

}  // namespace sim
