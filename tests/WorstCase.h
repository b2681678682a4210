// Upper bounds on what one boot can cost, derived from the module's loop
// bounds. An access here is one trace entry recorded by the platform
// (MMIO, port, MSR, interrupt-flag change, IDT read); PEI calls and step
// markers are not counted. Straight-line steps are counted from their access
// lists, every condition taken the costly way. Timer figures assume a PM timer
// that advances at least one tick per read, as the hardware timer does.
#pragma once

#include <cstdint>

#include "Delay.h"
#include "Steps.h"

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
// The start read plus one read per tick until the target.
constexpr uint64_t DelayReads(uint64_t microseconds) {
  return 1 + WaitTicks(microseconds);
}
// ReadAcpiBase: interrupts off, save 0xCF8, address, data, restore, interrupts back.
constexpr uint64_t AcpiBaseRead = 6;
constexpr uint64_t DelayAcpiBase(uint64_t microseconds) {
  return AcpiBaseRead + DelayReads(microseconds);
}
constexpr uint64_t WaitBitsClear =
    sip::PollLimit * (1 + DelayAcpiBase(sip::PollIntervalMicroseconds));
constexpr uint64_t SendPmcCommand = 2 * WaitBitsClear + 2;  // plus the 16-bit read and write
constexpr uint64_t HandshakePolls = 10;                     // register 0x39 reads on selector 2
constexpr uint64_t PmcClosingChange = Revision + SbRead + SbModify + SbRead;

constexpr uint64_t PmcFixed = SbRead + DelayReads(10) + 1 + SendPmcCommand;
constexpr uint64_t PmcConfiguredCommand =
    1 + SbModify + SendPmcCommand + SbRead + DelayReads(10) + PmcClosingChange;
constexpr uint64_t PmcConfiguredHandshake =
    1 + SbModify + HandshakePolls * (SbRead + DelayReads(20)) + PmcClosingChange;
constexpr uint64_t Max(uint64_t a, uint64_t b) {
  return a > b ? a : b;
}
constexpr uint64_t RunPmcCommand =
    SbRead + Max(PmcFixed, Max(PmcConfiguredCommand, PmcConfiguredHandshake));

// Bus walk. Bus numbers are 8-bit and numbering below one root port only
// ever goes up, so one AssignBridgeBuses numbers at most 255 bridges and
// scans at most 256 buses, each of 32 devices (vendor ID and class word).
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
    {"RunPmcCommand", RunPmcCommand},
    {"ApplyPort1BSetting", Revision + SbModifyExt2},
    {"RouteLegacyVga", RouteLegacyVga},
    {"ProgramSubsystemIds", 3 * (2 + Revision) + SbWriteExt2},
    {"SetCmosInitFlag", 3},
    {"InstallDonePpi", 0},
};

constexpr uint64_t SumSteps() {
  uint64_t total = 0;
  for (const StepCost &s : Steps) {
    total += s.accesses;
  }
  return total;
}

constexpr uint64_t BootAccesses = SumSteps();

// PM-timer ticks one boot can spend waiting: the two bounded waits of the
// PMC command, 100 checks 100 µs apart each, and the 10 µs settle delay.
// (Register 0x39's ten 20 µs delays are the other path, and shorter.)
constexpr uint64_t BootTimerTicks =
    Max(2 * sip::PollLimit * WaitTicks(sip::PollIntervalMicroseconds) + WaitTicks(10),
        HandshakePolls *WaitTicks(20));

static_assert(WaitTicks(10) == 36 && WaitTicks(20) == 72 && WaitTicks(100) == 359,
              "the module's requests last 36, 72 and 359 ticks");

}  // namespace worst
