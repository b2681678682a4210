// Folds a raw trace into the operations a firmware engineer thinks in: a
// sideband message (with the register accesses that made it), a PCI
// configuration access by bus:device.function and offset, a port access, an
// MSR access, a PEI call, the start of a step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Trace.h"

namespace sim {

enum class OpKind : uint8_t {
  SidebandRead,         // SbAddrExt write, SbControl write (read opcode), SbData read
  SidebandWrite,        // SbAddrExt write, SbData write, SbControl write (write opcode)
  SidebandWriteLegacy,  // four writes to 0xCF8/0xCFC carrying a sideband message
  PciRead,              // configuration window access outside the sideband registers
  PciWrite,
  MmioRead,  // other memory-mapped access (GPIO, PMC, serial-IO BAR)
  MmioWrite,
  LegacyPciRead,  // 0xCF8 address write followed by 0xCFC data access
  LegacyPciWrite,
  IoRead,
  IoWrite,
  MsrRead,
  MsrWrite,
  InterruptsOff,
  InterruptsOn,
  IdtRead,
  PeiCall,
  StepEnter,
  Unmatched,  // a host-bridge sideband register access that forms no whole message
};

struct Op {
  OpKind kind = OpKind::Unmatched;
  size_t first = 0;  // index of the first trace entry of this operation
  size_t count = 1;  // number of trace entries it spans
  // Sideband: port, register number (full, with the extension), opcode, ext2 cleared.
  uint8_t port = 0;
  uint32_t reg = 0;
  uint8_t opcode = 0;
  bool clearExt2 = false;
  // PCI: bus, device, function, offset.
  uint8_t bus = 0, device = 0, function = 0;
  uint16_t offset = 0;
  uint32_t address = 0;  // MMIO address, port, MSR index or step id
  uint8_t width = 0;
  uint64_t value = 0;
};

std::vector<Op> Decode(const Trace &trace);

// Decode folds from the first entry on, each operation from the entries at
// its start alone: the operation that begins at entry `i` (i < trace.size())
// is DecodeAt(trace, i), and it is final once the trace holds MaxOpEntries
// entries from `i` on (a sideband message is at most four), or has ended.
// A trace that grows can be decoded as it grows.
constexpr size_t MaxOpEntries = 4;
Op DecodeAt(const Trace &trace, size_t i);

// One line per operation, for tests and people: "sb read 04:0x165 -> 0x00000001",
// "sb write 04:0x104 <- 0x000D5101", "pci write 0:28.0+0x18/32 <- 0x00010100",
// "mmio write 0xFED85428/32 <- 0x00C10300", "io write 0x72/8 <- 0x54",
// "msr write 0x610 <- 0x00148271000281D4", "pei CreateHob type 0x0004 len 0x4C -> ok",
// "step RouteLegacyVga". Sideband accesses with clearExt2 end in " ext2".
std::string OpLine(const Op &op, const Trace &trace);
std::vector<std::string> OpLines(const Trace &trace);

// The silicon revision ordinal of a revision ID (0:31.0 +0x08), 0 to 31, or
// 32 for one not recognised, as the bench reads it. Derived here on its own,
// not taken from the module, so a wrong ordinal in the module shows as a
// difference instead of agreeing with itself.
unsigned RevisionOrdinalOf(uint64_t revisionId);
// Where the module's decisions change with the ordinal, as the bench expects
// them: the power unit's revision settings and the port-0x1B setting from
// ordinal 8, the package power limit from 16, the revision-variant bits
// below 24 (and only for bits 1:0 of the revision ID = 1).
constexpr unsigned RevisionSettingsFromOrdinal = 8;
constexpr unsigned PowerLimitFromOrdinal = 16;
constexpr unsigned RevisionVariantBelowOrdinal = 24;
constexpr uint64_t RevisionVariantBits = 0x3;  // bits 1:0 of the revision ID
constexpr uint64_t RevisionVariant = 0x1;

}  // namespace sim
