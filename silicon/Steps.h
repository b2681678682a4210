// The silicon initialization steps (declared from StepList.h), the helpers
// they share and their constants.
#pragma once

#include "base/Pi.h"
#include "base/PlatformConfig.h"
#include "base/StepList.h"
#include "platform/Sideband.h"

namespace sip {

// One row of a sideband register table: write the value, set or clear the
// bits of the value (one read-modify-write), or read the register back and
// discard what it returns.
enum class SidebandOp : uint8_t { Write, SetBits, ClearBits, ReadBack };

// Register numbers of the tables stay below 0x10000 and rows are read field
// by field, so a row packs into seven bytes with its value unaligned.
struct __attribute__((packed)) SidebandRow {
  uint16_t reg;
  SidebandOp op;
  uint32_t value;
};
static_assert(sizeof(SidebandRow) == 7, "a sideband row is seven bytes");

// Carries out the rows on the power unit, in order, with clearExt2 clear.
void ApplyPunitRows(const SidebandRow *rows, size_t count);

template <size_t N>
inline void ApplyPunitRows(const SidebandRow (&rows)[N]) {
  ApplyPunitRows(rows, N);
}

// The PMC base: 0:31.0 offset 0x44 with bits 8:0 cleared, read at each use.
uint32_t ReadPmcBase();

// Polls of power-unit register 0x05 before the acknowledge wait gives up.
constexpr uint32_t PunitAckPollLimit = 20000;

// Subsystem vendor ID (bits 15:0) and subsystem ID (bits 31:16) of the product.
extern const uint32_t SubsystemIds;
extern const EFI_GUID ReadOnlyVariable2PpiGuid;  // the PPI ProgramSubsystemIds reads variables by
extern const EFI_GUID ProductVariableGuid;       // the product variable's vendor GUID
extern const CHAR16 ProductVariableName[12];     // and its name, NUL-terminated UTF-16

// Out-of-line parts of the steps, called by them (and by the unit tests).
SIP_HELPER void EnableSerialIoController(uint32_t row);  // one serial-IO controller, by table row
SIP_HELPER void RunPmcCommandFixed();                    // the fixed path of RunPmcCommand
SIP_HELPER void RunPmcCommandConfigured(const PlatformConfig *config);  // the configured path
SIP_HELPER EFI_STATUS SendPmcCommand(uint32_t commandRegister);         // one command, both waits
SIP_HELPER bool WalkDownstreamBuses();  // numbers, searches and clears the buses; true: VGA found
SIP_HELPER uint8_t AssignBridgeBuses(uint8_t bus);  // numbers one branch; its last bus

}  // namespace sip
