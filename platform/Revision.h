#pragma once

#include <stdint.h>

namespace sip {

// Bits 5:4 of the revision ID weigh 8 in the ordinal, so its bands start at
// multiples of 8; the steps compare the ordinal with these.
constexpr uint32_t OrdinalBandWeight = 8;
constexpr uint32_t OrdinalBand1 = 1 * OrdinalBandWeight;  // 8: revision IDs 0x1x and 0x9x
constexpr uint32_t OrdinalBand2 = 2 * OrdinalBandWeight;  // 16: 0x2x and 0xAx
constexpr uint32_t OrdinalBand3 = 3 * OrdinalBandWeight;  // 24: 0x3x and 0xBx

// 0..31 for a recognized revision ID at 0:31.0 offset 0x08, 32 for any other.
uint32_t RevisionOrdinal();
// The raw revision ID byte, read afresh.
uint8_t ReadRevisionId();

}  // namespace sip
