#pragma once

#include <stdint.h>

namespace sip {

// 0..31 for a recognized revision ID at 0:31.0 offset 0x08, 32 for any other.
uint32_t RevisionOrdinal();
// The raw revision ID byte, read afresh.
uint8_t ReadRevisionId();

}  // namespace sip
