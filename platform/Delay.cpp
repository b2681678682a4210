// Busy waits on the 24-bit ACPI power-management timer, and a bounded wait
// for register bits to clear.
#include "platform/Delay.h"

#include "platform/HwAccess.h"
#include "platform/PciAddress.h"
#include "platform/PciRegisters.h"

namespace sip {

namespace {

constexpr uint32_t TimerMask = 0xFFFFFF;
constexpr uint32_t TicksPer100Microseconds = 358;
constexpr uint16_t AcpiTimerOffset = 8;
constexpr uint32_t AcpiBaseLegacyAddress =
    LegacyPciAddress(0, PmcBridgeDevice, 0, PmcBridgeAcpiBase);

constexpr uint32_t TicksFor(uint32_t microseconds) {
  return (microseconds * TicksPer100Microseconds) / 100;
}

// A wait lasts until the timer has advanced one tick more than the request.
static_assert(TicksFor(10) + 1 == 36 && TicksFor(20) + 1 == 72 && TicksFor(100) + 1 == 359,
              "ticks of the module's requests");
static_assert(static_cast<uint64_t>(MaxDelayMicroseconds) * TicksPer100Microseconds <=
                  0xFFFFFFFFull,
              "the longest single wait keeps its product within 32 bits");

uint32_t ReadTimer(uint16_t port) {
  return IoRead32(port) & TimerMask;
}

// A counting timer needs at most one reading per tick it must advance. A
// timer that has stopped (a port nobody decodes reads all ones for ever)
// must not hold the boot: a wait gives up after this many readings per tick,
// far more than any port read is fast enough to need.
constexpr uint32_t ReadingsPerTickAllowed = 16;
static_assert((static_cast<uint64_t>(MaxDelayMicroseconds) * TicksPer100Microseconds / 100 + 2) *
                      ReadingsPerTickAllowed <=
                  0xFFFFFFFFull,
              "the reading budget of the longest wait fits 32 bits");

// One wait of at most MaxDelayMicroseconds. The counter wraps every 2^24
// ticks: first the expected number of wraps is seen, then the target is met;
// a further wrap means the target was passed between two readings.
void WaitOnTimer(uint16_t port, uint32_t microseconds) {
  const uint32_t ticks = TicksFor(microseconds);
  uint32_t readingsLeft = (ticks + 2) * ReadingsPerTickAllowed;
  const uint32_t start = ReadTimer(port);
  const uint32_t end = start + ticks + 1;
  uint32_t rollovers = end >> 24;
  const uint32_t target = end & TimerMask;
  uint32_t previous = start;
  uint32_t current = start;
  while (rollovers != 0) {
    if (--readingsLeft == 0) {
      return;
    }
    current = ReadTimer(port);
    if (current < previous) {
      --rollovers;
    }
    previous = current;
  }
  for (;;) {
    if (current >= target) {
      return;
    }
    if (current < previous) {
      return;
    }
    if (--readingsLeft == 0) {
      return;
    }
    previous = current;
    current = ReadTimer(port);
  }
}

// Longer requests are waited in pieces no longer than the bound, each of
// which lasts at least its own length, so the whole lasts at least as asked.
void DelayOnTimer(uint16_t port, uint32_t microseconds) {
  while (microseconds > MaxDelayMicroseconds) {
    WaitOnTimer(port, MaxDelayMicroseconds);
    microseconds -= MaxDelayMicroseconds;
  }
  WaitOnTimer(port, microseconds);
}

}  // namespace

void MicroDelay(uint32_t microseconds) {
  DelayOnTimer(PmTimerPort, microseconds);
}

void MicroDelayAcpiBase(uint32_t microseconds) {
  const uint16_t port =
      static_cast<uint16_t>((ReadAcpiBase() & PmcBridgeAcpiBaseMask) + AcpiTimerOffset);
  DelayOnTimer(port, microseconds);
}

// Interrupts stay off from before 0xCF8 is saved until after it is restored,
// so no handler sees the borrowed configuration address.
uint16_t ReadAcpiBase() {
  const bool enabled = DisableInterruptsSaveState();
  const uint32_t saved = IoRead32(LegacyConfigAddressPort);
  IoWrite32(LegacyConfigAddressPort, AcpiBaseLegacyAddress);
  const uint16_t value = IoRead16(LegacyConfigDataPort);
  IoWrite32(LegacyConfigAddressPort, saved);
  RestoreInterruptState(enabled);
  return value;
}

// Every function of the wait list is one of this file (see Delay.h).
#define SIP_WAIT_FUNCTION_DEFINED(name) \
  static_assert(sizeof(&name) == sizeof(void (*)()), #name " is a wait function of this file");
SIP_WAIT_FUNCTION_LIST(SIP_WAIT_FUNCTION_DEFINED)
#undef SIP_WAIT_FUNCTION_DEFINED

EFI_STATUS WaitBitsClear(uint32_t address, uint32_t mask) {
  for (uint32_t check = 0; check < PollLimit; ++check) {
    if ((MmioRead32(address) & mask) == 0) {
      return EFI_SUCCESS;
    }
    MicroDelayAcpiBase(PollIntervalMicroseconds);
  }
  return EFI_TIMEOUT;
}

}  // namespace sip
