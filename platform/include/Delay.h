// Delays on the ACPI power-management timer and bounded bit polling.
#pragma once

#include "Pi.h"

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
