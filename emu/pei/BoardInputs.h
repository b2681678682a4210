// What the board producer PEIM finds in its RAW section: the board's inputs
// as the bench lays them out for the real PEI core. Shared by the producer
// (IA-32, freestanding) and the engine that writes it (host).
#pragma once

#include <stdint.h>

namespace sip_bench {

constexpr uint32_t BoardInputsSignature = 0x42504953;  // "SIPB"

// Flags: what the producer gives the core.
constexpr uint32_t InstallPlatformConfig = 1u << 0;  // the configuration PPI
constexpr uint32_t InstallVariablePpi = 1u << 1;     // the read-only variable PPI
constexpr uint32_t VariablePresent = 1u << 2;        // the product variable exists
constexpr uint32_t VariableReadFails = 1u << 3;      // GetVariable answers EFI_NOT_FOUND
constexpr uint32_t PlatformConfigRecord = 1u << 4;   // the configuration PPI carries the record;
                                                     // without it, no interface

// At the start of the section. Offsets are from the start of the section
// data; each SMRAM reservation is a 32-bit data length followed by that many
// bytes of HOB data (the descriptor block), the next one 4-byte aligned.
struct BoardInputs {
  uint32_t signature;
  uint32_t flags;
  uint32_t configOffset;
  uint32_t configSize;
  uint32_t variableOffset;
  uint32_t variableSize;
  uint32_t reservationCount;
  uint32_t reservationOffset;
};
static_assert(sizeof(BoardInputs) == 32, "board inputs header is 32 bytes");

// The section's capacity: the volume's layout stays the same for every board.
constexpr uint32_t BoardInputsCapacity = 0x4000;

}  // namespace sip_bench
