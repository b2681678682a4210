// The keys of board files, one row a key: the member of the board it sets,
// its range, how it is written and what it means. The reader, the writer and
// the key tables of docs/board-format.md (compared by a test) all come from
// these rows, so a key cannot be read but not written, or documented with a
// range the reader does not apply. Keys with a shape of their own (sideband,
// CMOS, the lists of devices and reservations) are read and written by hand
// beside them; the configuration record's fields are sim::PlatformConfigRows.
//
// A new board knob: the member in sim/Board.h, the model that uses
// it, a row here and the row docs/board-format.md shows. A member without a
// row fails BoardFields.EveryBoardMemberHasAKey; a key no model reads fails
// BoardFields.EveryKeyIsReadByAModel; a row the document lacks fails
// BoardFields.DocumentShowsTheKeyTables, which prints the table. A new
// configuration-record field is a row in SIM_PLATFORM_CONFIG_FIELDS and one
// in the module's SIP_PLATFORM_CONFIG_FIELDS; ConfigFieldLists.ModuleAndBenchAgree
// fails while the two differ.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "sim/Board.h"

namespace boardfile {

// How a number is written: in decimal, or in hexadecimal padded to this many
// digits (0: no padding).
constexpr int Decimal = -1;

template <class Owner>
struct Key {
  using Member =
      std::variant<std::string Owner::*, bool Owner::*, uint8_t Owner::*, uint16_t Owner::*,
                   uint32_t Owner::*, uint64_t Owner::*, int64_t Owner::*>;
  const char *name;
  Member member;
  int digits;
  int64_t min;  // integers: the accepted range
  uint64_t max;
  const char *meaning;          // the docs' Meaning column
  const char *unset = nullptr;  // the docs' Unset column, when not the member's initial value
};

// An unsigned number, by default over its type's whole range.
template <class Owner, class T>
constexpr Key<Owner> Number(const char *name, T Owner::*member, int digits, const char *meaning,
                            uint64_t max = std::numeric_limits<T>::max()) {
  return {name, member, digits, 0, max, meaning};
}
// A count where a negative value means "never".
template <class Owner>
constexpr Key<Owner> Count(const char *name, int64_t Owner::*member, const char *meaning) {
  return {name, member, Decimal, -1, 100000000, meaning};
}
// A string or a boolean.
template <class Owner, class T>
constexpr Key<Owner> Plain(const char *name, T Owner::*member, const char *meaning) {
  return {name, member, Decimal, 0, 0, meaning};
}

// A key whose Unset column is not its member's initial value.
template <class Owner>
constexpr Key<Owner> Unset(Key<Owner> key, const char *unset) {
  key.unset = unset;
  return key;
}

using sim::Board;

inline constexpr Key<Board> TopKeys[] = {
    Plain("name", &Board::name, "shown in reports and JSON"),
    Number("file_handle", &Board::fileHandle, 0,
           "the FileHandle handed to the entry point (the module ignores it); the real PEI "
           "core hands its own, and is refused a board that sets one"),
};

inline constexpr Key<Board> SocKeys[] = {
    Number("revision_id", &Board::revisionId, 2,
           "0:31.0 +0x08; bits 7:2 give the revision ordinal, bits 1:0 the variant"),
    Number("pmc_base", &Board::pmcBaseRegister, 8,
           "0:31.0 +0x44 as read; the module clears bits 8:0"),
    Number("acpi_base", &Board::acpiBaseRegister, 4,
           "0:31.0 +0x40 as read over 0xCF8/0xCFC; PM timer at (value & 0xFF80) + 8"),
};

inline constexpr Key<Board> PunitKeys[] = {
    Count("ack_after_polls", &Board::punitAckAfterPolls,
          "power-unit 0x05 bit 8 reads 1 from this poll on (1-based) after bits 1:0 were set; "
          "-1 never"),
};

inline constexpr Key<Board> PmcKeys[] = {
    Number("command", &Board::pmcCommand, 8, "PMC base + 0xEC, the command register"),
    Count("bit31_clears_after_reads", &Board::pmcBit31ClearsAfterReads,
          "reads that still see bit 31 set; -1 never clears"),
    Count("bit15_clears_after_reads", &Board::pmcBit15ClearsAfterReads,
          "reads after a command write that still see bit 15; -1 never"),
    Number("function_disable", &Board::pmcFunctionDisable, 8,
           "PMC base + 0x34; bits 25..31 disable serial-IO functions 1..7"),
};

inline constexpr Key<Board> TimerKeys[] = {
    Number("start", &Board::pmTimerStart, 6, "ACPI PM timer value at the first read", 0xFFFFFF),
    Number("step", &Board::pmTimerStep, Decimal,
           "ticks the timer advances on every read; 0 stops the clock: each delay then reads the "
           "timer up to its bound (16 readings per tick it waits for) and gives up, and the boot "
           "goes on",
           0xFFFFFF),
    Number("high_byte", &Board::pmTimerHighByte, 2,
           "bits 31:24 of every timer port read (the module keeps bits 23:0)"),
};

inline constexpr Key<Board> PciKeys[] = {
    Number("igd_vendor", &Board::igdVendorId, 4,
           "0:2.0 vendor ID; 0xFFFF: the integrated graphics device is absent"),
    Number("igd_reg50", &Board::igdReg50, 4, "0:2.0 +0x50 (legacy VGA decode in bit 1)"),
    Number("dev3_vendor", &Board::dev3VendorId, 4,
           "0:3.0 vendor ID (subsystem IDs are written only for 0x8086, the SoC's vendor ID)"),
    Number("dev11_vendor", &Board::dev11VendorId, 4, "0:11.0 vendor ID"),
    Number("host_bridge_10c", &Board::hostBridge10C, 8, "0:0.0 +0x10C (the module clears bit 18)"),
};

inline constexpr Key<Board> CpuKeys[] = {
    Number("msr_610", &Board::msr610, 0, "MSR 0x610 (package power limit) before the boot"),
    Plain("interrupts", &Board::interruptsEnabled, "the interrupt flag at entry"),
};

inline constexpr Key<sim::SerialIoController> SerialIoKeys[] = {
    Plain("present", &sim::SerialIoController::present,
          "false: the identifier word reads 0xFFFFFFFF"),
    Number("id_word", &sim::SerialIoController::idWord, 8, "offset 0x00, device << 16 \\| vendor"),
    Number("command", &sim::SerialIoController::command, 2,
           "offset 0x04 low byte; bit 1 set: already decoding, the module leaves it alone"),
};

inline constexpr Key<sim::RootPort> RootPortKeys[] = {
    Unset(
        Plain("present", &sim::RootPort::present, "vendor ID 0x8086 when present, 0xFFFF when not"),
        "true (when listed)"),
    Number("device_id", &sim::RootPort::deviceId, 4, "offset 0x02"),
};

inline constexpr Key<sim::PciFunction> PciFunctionKeys[] = {
    Number("slot", &sim::PciFunction::device, 2, "device number on its bus", 31),
    Number("function", &sim::PciFunction::function, Decimal, "function number", 7),
    Number("vendor", &sim::PciFunction::vendorId, 4, "offset 0x00"),
    Number("device_id", &sim::PciFunction::deviceId, 4, "offset 0x02"),
    Number("class", &sim::PciFunction::classCode, 4,
           "offset 0x0A: base class << 8 \\| sub-class; 0x0604 bridge, 0x0300 VGA"),
    Number("header_type", &sim::PciFunction::headerType, 2, "offset 0x0E; bit 7 multi-function"),
};

inline constexpr Key<sim::SmramRegion> SmramRegionKeys[] = {
    Number("start", &sim::SmramRegion::physicalStart, 0, "PhysicalStart"),
    Unset(Number("cpu_start", &sim::SmramRegion::cpuStart, 0, "CpuStart"), "`start`"),
    Number("size", &sim::SmramRegion::physicalSize, 0, "PhysicalSize"),
    Number("state", &sim::SmramRegion::regionState, 0,
           "RegionState; 0x8 cacheable, 0x2 closed, 0x10 allocated"),
};

inline constexpr Key<sim::Faults> FaultKeys[] = {
    Plain("platform_config_absent", &sim::Faults::platformConfigAbsent,
          "the configuration PPI is not installed: the module's dependency is not met, so no "
          "foundation dispatches it (outcome `not dispatched`, exit 1)"),
    Plain("variable_ppi_absent", &sim::Faults::variablePpiAbsent,
          "the read-only variable PPI is not installed"),
    Plain("fail_get_variable", &sim::Faults::failGetVariable, "GetVariable returns not found"),
    Plain("fail_install_ppi", &sim::Faults::failInstallPpi, "InstallPpi fails"),
    Plain("fail_get_hob_list", &sim::Faults::failGetHobList, "GetHobList fails"),
    Plain("round_hob_lengths", &sim::Faults::roundHobLengths,
          "the foundation rounds CreateHob lengths up to 8"),
};

// The shape of the HOB list the foundation hands over, to describe a list
// that lies about its extent; the byte lists and the end's placement are
// read by hand.
inline constexpr Key<sim::HobListShape> HobListKeys[] = {
    Number("phit_type", &sim::HobListShape::phitType, 4, "the first HOB's type as written"),
    Number("phit_length", &sim::HobListShape::phitLength, Decimal,
           "the first HOB's length as written"),
    Plain("end_runs_on", &sim::HobListShape::endRunsOn,
          "no end HOB: where it belongs stands the header of a 0x100-byte GUID HOB named as the "
          "SMRAM reservation, running on past the list"),
};

// The key tables of docs/board-format.md, in Markdown, made from the rows
// above and the few keys read by hand; a test holds the document to them.
struct KeyTable {
  std::string title;
  std::string markdown;
};
std::vector<KeyTable> KeyTables();

}  // namespace boardfile
