// Upper bounds on what one boot can cost, derived from the module's loop
// bounds. An access here is one trace entry recorded by the platform
// (MMIO, port, MSR, interrupt-flag change, IDT read); PEI calls and step
// markers are not counted. Straight-line steps are counted from their access
// lists, every condition taken the costly way. The figures are given for a
// PM timer that advances at least one tick per read, as the hardware timer
// does, and for one that has stopped, where each wait gives up after 16
// readings per tick of its request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Delay.h"
#include "silicon/Steps.h"

namespace worst {

// Sideband operations: SbAddrExt, SbControl, SbData; SbAddrExt2 adds one.
constexpr uint64_t SbRead = 3;
constexpr uint64_t SbWrite = 3;
constexpr uint64_t SbModify = SbRead + SbWrite;
constexpr uint64_t SbReadExt2 = SbRead + 1;
constexpr uint64_t SbWriteExt2 = SbWrite + 1;
constexpr uint64_t SbModifyExt2 = SbReadExt2 + SbWriteExt2;
constexpr uint64_t Revision = 1;  // one MmioRead8 of 0:31.0 offset 0x08

// Timer ticks of a request, as the module computes them, and the ticks one
// wait lasts at most with a timer that advances one tick per read.
constexpr uint64_t Ticks(uint64_t microseconds) {
  return microseconds * 358 / 100;
}
constexpr uint64_t WaitTicks(uint64_t microseconds) {
  return Ticks(microseconds) + 1;
}
enum class Timer { Counting, Stopped };
constexpr uint64_t StoppedTimerReadingsPerTick = 16;

// Counting: the start read plus one read per tick until the target.
// Stopped: the wait's whole budget of readings.
constexpr uint64_t DelayReads(uint64_t microseconds, Timer timer = Timer::Counting) {
  return timer == Timer::Counting ? 1 + WaitTicks(microseconds)
                                  : (Ticks(microseconds) + 2) * StoppedTimerReadingsPerTick;
}
// ReadAcpiBase: interrupts off, save 0xCF8, address, data, restore, interrupts back.
constexpr uint64_t AcpiBaseRead = 6;
constexpr uint64_t DelayAcpiBase(uint64_t microseconds, Timer timer) {
  return AcpiBaseRead + DelayReads(microseconds, timer);
}
constexpr uint64_t WaitBitsClear(Timer timer) {
  return sip::PollLimit * (1 + DelayAcpiBase(sip::PollIntervalMicroseconds, timer));
}
constexpr uint64_t SendPmcCommand(Timer timer) {
  return 2 * WaitBitsClear(timer) + 2;  // plus the 16-bit read and write
}
constexpr uint64_t HandshakePolls = 10;  // register 0x39 reads on selector 2
constexpr uint64_t PmcClosingChange = Revision + SbRead + SbModify + SbRead;

constexpr uint64_t Max(uint64_t a, uint64_t b) {
  return a > b ? a : b;
}
constexpr uint64_t RunPmcCommand(Timer timer) {
  const uint64_t fixed = SbRead + DelayReads(10, timer) + 1 + SendPmcCommand(timer);
  const uint64_t command =
      1 + SbModify + SendPmcCommand(timer) + SbRead + DelayReads(10, timer) + PmcClosingChange;
  const uint64_t handshake =
      1 + SbModify + HandshakePolls * (SbRead + DelayReads(20, timer)) + PmcClosingChange;
  return SbRead + Max(fixed, Max(command, handshake));
}

// Bus walk. Bus numbers are 8-bit and numbering below one root port only
// ever goes up, so one AssignBridgeBuses numbers at most 255 bridges and
// scans at most 256 buses, each of 32 devices (vendor ID and class word),
// however deep the bridges lie.
constexpr uint64_t Devices = 32;
constexpr uint64_t Functions = 8;
constexpr uint64_t MaxBus = 0xFF;
constexpr uint64_t RootPorts = 4;
constexpr uint64_t BridgeNumbering =
    5;  // primary, secondary, subordinate, new bus, final subordinate
constexpr uint64_t AssignBridgeBuses = (MaxBus + 1) * Devices * 2 + MaxBus * BridgeNumbering;
constexpr uint64_t RootPortNumbering = 1 + 5 + AssignBridgeBuses;
constexpr uint64_t SearchPerBus = Devices * (2 + Functions * 2);
constexpr uint64_t ClearPerBus = Devices * 3;
constexpr uint64_t Walk =
    RootPorts * RootPortNumbering + MaxBus * (SearchPerBus + ClearPerBus) + RootPorts;
constexpr uint64_t RouteLegacyVga = 2 + 1 + Walk + 2 + 2 + SbModify + SbRead;

// Every step of one boot, in sequence order.
struct StepCost {
  const char *step;
  uint64_t accesses;
};

constexpr StepCost Steps[] = {
    {"ConfigureGpioPads", 14},
    {"SiliconInitMain", 0},
    {"EnableConfigWindow", 4},
    {"ProgramSidebandDefaults", 4 * SbModify},
    {"ApplyPunitRevisionSettings",
     2 * Revision + 4 * (SbWrite + SbRead) + 1 + 1 + SbModify + SbRead},
    {"SetPunit165Bit0", SbModifyExt2},
    {"ApplyPunitProfile", Revision + 2 * SbWrite + SbRead + 10 * SbWrite},
    {"ApplyPunitDefaults", 2 * SbModify + 2 * SbRead + 3 * SbWrite + 3 * SbRead},
    {"ApplyPunitTables", SbModify + Revision + 5 * SbWrite},
    {"EnableSerialIoControllers", 7 * (1 + 1 + 2 + 2 + 4)},
    {"ApplyClockStrapSetting", 2 * SbRead + Revision + SbWrite},
    {"ApplyRevisionVariantBits", 2 * Revision + 2 * SbModify},
    {"WaitPunitAcknowledge", SbModify + sip::PunitAckPollLimit *SbRead},
    {"SetPackagePowerLimit", Revision + 2},
    {"CreateInitMarkerHob", 0},
    {"ReserveS3Smram", 2},  // IDT reads: find the reservation, create its successor
    {"PublishS3SmramDescriptor", 2},
    {"RunPmcCommand", RunPmcCommand(Timer::Counting)},
    {"ApplyPort1BSetting", Revision + SbModifyExt2},
    {"RouteLegacyVga", RouteLegacyVga},
    // With the IDT read that reaches the services when the saved pointer was lost.
    {"ProgramSubsystemIds", 1 + 3 * (2 + Revision) + SbWriteExt2},
    {"SetCmosInitFlag", 3},
    {"InstallSiliconInitDonePpi", 0},
};

constexpr bool SameName(const char *a, const char *b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// Row i bounds the step of row i of the module's step list: a step added
// there without its bound here, or a bound out of order, fails the build.
constexpr bool EveryStepBounded() {
  if (sizeof(Steps) / sizeof(Steps[0]) != sip::StepCount) {
    return false;
  }
  for (size_t i = 0; i < sip::StepCount; ++i) {
    if (!SameName(Steps[i].step, sip::StepNames[i])) {
      return false;
    }
  }
  return true;
}
static_assert(EveryStepBounded(), "one bound per step, in the order of StepList.h");

constexpr uint64_t SumSteps() {
  uint64_t total = 0;
  for (const StepCost &s : Steps) {
    total += s.accesses;
  }
  return total;
}

constexpr uint64_t BootAccesses = SumSteps();
// The same boot on a timer that has stopped: only the PMC waits change.
constexpr uint64_t BootAccessesStoppedTimer =
    BootAccesses - RunPmcCommand(Timer::Counting) + RunPmcCommand(Timer::Stopped);

// PM-timer ticks one boot can spend waiting: the two bounded waits of the
// PMC command, 100 checks 100 µs apart each, and the 10 µs settle delay.
// (Register 0x39's ten 20 µs delays are the other path, and shorter.)
constexpr uint64_t BootTimerTicks =
    Max(2 * sip::PollLimit * WaitTicks(sip::PollIntervalMicroseconds) + WaitTicks(10),
        HandshakePolls *WaitTicks(20));

static_assert(WaitTicks(10) == 36 && WaitTicks(20) == 72 && WaitTicks(100) == 359,
              "the module's requests last 36, 72 and 359 ticks");

}  // namespace worst
