// Delays on the ACPI power-management timer and bounded bit polling.
#pragma once

#include "base/Pi.h"

// The functions whose bodies are the PM-timer waits, public and private. The
// image engine counts the instructions run in them apart from the rest of
// the boot, finding them in the link map by these names; Delay.cpp names
// each one beside its definition, so a rename that leaves this list behind
// does not compile.
#define SIP_WAIT_FUNCTION_LIST(X) \
  X(ReadTimer) X(WaitOnTimer) X(DelayOnTimer) X(MicroDelay) X(MicroDelayAcpiBase)

namespace sip {

constexpr uint16_t PmTimerPort = 0x408;
constexpr uint32_t MaxDelayMicroseconds = 11997115;
constexpr uint32_t PollLimit = 100;
constexpr uint32_t PollIntervalMicroseconds = 100;

void MicroDelay(uint32_t microseconds);
void MicroDelayAcpiBase(uint32_t microseconds);
uint16_t ReadAcpiBase();
EFI_STATUS WaitBitsClear(uint32_t address, uint32_t mask);

}  // namespace sip
