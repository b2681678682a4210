// Hardware access operations. Every touch of processor or SoC hardware goes
// through these; the image links the IA-32 instruction backend, the host build
// links the simulator backend.
#pragma once

#include <stdint.h>

namespace sip {

uint8_t MmioRead8(uint32_t address);
uint16_t MmioRead16(uint32_t address);
uint32_t MmioRead32(uint32_t address);
void MmioWrite8(uint32_t address, uint8_t value);
void MmioWrite16(uint32_t address, uint16_t value);
void MmioWrite32(uint32_t address, uint32_t value);

uint8_t IoRead8(uint16_t port);
uint16_t IoRead16(uint16_t port);
uint32_t IoRead32(uint16_t port);
void IoWrite8(uint16_t port, uint8_t value);
void IoWrite32(uint16_t port, uint32_t value);

// The one model-specific register the module touches.
constexpr uint32_t PackagePowerLimitMsr = 0x610;
uint64_t ReadMsr(uint32_t index);
void WriteMsr(uint32_t index, uint64_t value);

// Returns whether interrupts were enabled, then disables them.
bool DisableInterruptsSaveState();
// Enables interrupts when `enabled` is set, disables them otherwise.
void RestoreInterruptState(bool enabled);

// Base address held in the interrupt descriptor table register.
uintptr_t ReadIdtBase();

}  // namespace sip
