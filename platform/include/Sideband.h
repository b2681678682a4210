// Sideband message-bus access through the host bridge registers 0:0.0
// 0xD0..0xDC, and the one legacy-port write that opens the window.
#pragma once

#include <stdint.h>

namespace sip {

constexpr uint8_t SidebandPortPunit = 0x04;

uint32_t SidebandRead(uint8_t port, uint32_t reg, bool clearExt2 = false);
void SidebandWrite(uint8_t port, uint32_t reg, uint32_t value, bool clearExt2 = false);
void SidebandModify(uint8_t port, uint32_t reg, uint32_t clearMask, uint32_t setMask,
                    bool clearExt2 = false);
void SidebandWriteLegacy(uint8_t port, uint32_t reg, uint32_t value);

}  // namespace sip
