// Everything the simulated platform and foundation can be told about a board.
// Board files (TOML) are parsed into this; tests build it directly.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A sideband register's value as seen by reads; writes store into `value`
// unless `script` is non-empty, in which case read i returns script[i]
// (the last entry repeats) whatever was written.
struct SidebandRegister {
  uint32_t value = 0;
  std::vector<uint32_t> script;
};

struct PciFunction;

// One function on a bus behind a root port. A bridge (class 0x0604) carries
// the devices of its secondary bus in `children`.
struct PciFunction {
  uint8_t device = 0;
  uint8_t function = 0;
  uint16_t vendorId = 0x8086;
  uint16_t deviceId = 0x1234;
  uint16_t classCode = 0x0000;  // base class << 8 | sub-class, offset 0x0A
  uint8_t headerType = 0x00;    // bit 7: multi-function
  std::vector<PciFunction> children;
};

struct RootPort {
  bool present = false;
  uint16_t deviceId = 0x0F48;
  std::vector<PciFunction> children;  // devices on the port's secondary bus
};

struct SerialIoController {
  bool present = true;
  uint32_t idWord = 0x0F408086;  // offset 0x00, device << 16 | vendor
  uint8_t command = 0x00;        // offset 0x04 low byte
};

// The serial-IO controllers 0:24.1 to 0:24.7.
constexpr unsigned SerialIoControllers = 7;

struct SmramRegion {
  uint64_t physicalStart = 0;
  uint64_t cpuStart = 0;
  uint64_t physicalSize = 0;
  uint64_t regionState = 0;
};

// One GUID HOB named as the SMRAM reservation, placed in the list the
// foundation hands over. `count` overrides the count field (to build
// malformed or truncated blocks); by default it is regions.size().
struct SmramReservation {
  std::optional<uint32_t> count;
  std::vector<SmramRegion> regions;
};

// A HOB list other than the well-formed one a PI foundation keeps, to see
// how far the module's walks read. The list is laid out as always (the
// 56-byte PHIT, `leading`, the reservation HOBs, `trailing`, the end HOB);
// only what the fields below change is untrue.
struct HobListShape {
  // The PHIT's HobType and HobLength as written.
  uint16_t phitType = 0x0001;
  uint16_t phitLength = 56;
  // HOBs placed right after the PHIT, and after the reservation HOBs, byte
  // for byte (any type, any length).
  std::vector<uint8_t> leading;
  std::vector<uint8_t> trailing;
  // The PHIT's EfiEndOfHobList: the end HOB's address plus `endSkew`, kept so
  // on every CreateHob; or, when `endFromPhit` is set, the PHIT's address
  // plus it, whatever CreateHob does.
  int32_t endSkew = 0;
  std::optional<uint64_t> endFromPhit;
  // No end-of-list HOB: where it belongs, the foundation writes the header of
  // a GUID HOB 0x100 bytes long, named as the SMRAM reservation, that runs on
  // past the list.
  bool endRunsOn = false;
};

struct Faults {
  // 1-based indices of the CreateHob calls that fail (EFI_OUT_OF_RESOURCES).
  std::vector<unsigned> failCreateHob;
  bool platformConfigAbsent = false;
  bool variablePpiAbsent = false;
  bool failGetVariable = false;  // GetVariable returns EFI_NOT_FOUND
  bool failInstallPpi = false;
  bool failGetHobList = false;
  bool roundHobLengths = false;  // foundation rounds CreateHob lengths up to 8
};

// The fields of the platform configuration record a board sets, one byte
// each: name, offset in the record, and what the module does with it (the
// meaning column of docs/board-format.md, checked by a test). The offsets are
// the bench's own and stay apart from the module's list (base/PlatformConfig.h)
// on purpose: a shared constant would hide a wrong offset, so a test compares
// the two lists instead. A new field is one row here and one in the module's
// list.
#define SIM_PLATFORM_CONFIG_FIELDS(FIELD)                                                        \
  FIELD(PreferAddInVga, 0x2B,                                                                    \
        "nonzero: an add-in VGA controller found by the walk keeps legacy VGA")                  \
  FIELD(ManageIgdVgaDecode, 0x2D, "nonzero: 0:2.0 +0x50 bit 1 is decided after the walk")        \
  FIELD(IgdPunitBitOff, 0x2E, "nonzero: power-unit 0x06 bit 7 is cleared instead of set")        \
  FIELD(ProfileLevel, 0x8E, "bits 2:0 + 1 fill bits 3:0 of power-unit 0x104 under profile 8")    \
  FIELD(PmcCommandByConfig, 0x93, "1: the configured PMC command path; else the fixed path")     \
  FIELD(PmcCommandSelect, 0x94,                                                                  \
        "1 or 3: command handshake; 2: register 0x39 handshake; else neither")                   \
  FIELD(PunitProfile, 0x9A, "1, 3, 8 select profiles; 8 also enables the serial-IO controllers") \
  FIELD(PunitProfileOff, 0x9B, "nonzero: power-unit 0x104 = 0 and no profile")                   \
  FIELD(PunitReg07Low, 0xA0, "power-unit 0x07 = 0x000A0100 + value")

struct PlatformConfigFields {
#define SIM_CONFIG_MEMBER(Field, Offset, Meaning) uint8_t Field = 0;
  SIM_PLATFORM_CONFIG_FIELDS(SIM_CONFIG_MEMBER)
#undef SIM_CONFIG_MEMBER
};

struct PlatformConfigRow {
  const char *name;
  uint32_t offset;
  uint8_t PlatformConfigFields::*member;
  const char *meaning;
};

inline constexpr PlatformConfigRow PlatformConfigRows[] = {
#define SIM_CONFIG_ROW(Field, Offset, Meaning) \
  {#Field, Offset, &PlatformConfigFields::Field, Meaning},
    SIM_PLATFORM_CONFIG_FIELDS(SIM_CONFIG_ROW)
#undef SIM_CONFIG_ROW
};

struct Board {
  std::string name = "unnamed";

  // 0:31.0
  uint8_t revisionId = 0x20;
  uint32_t pmcBaseRegister = 0xFED03000;  // offset 0x44 as read
  uint16_t acpiBaseRegister = 0x0401;     // offset 0x40 as read

  // Sideband register files: key is port << 32 | register number.
  std::map<uint64_t, SidebandRegister> sideband;
  // Power-unit register 0x05 bit 8 reads 1 from poll number `punitAckAfterPolls`
  // (1-based) after bits 1:0 were set; < 0 never acknowledges.
  int64_t punitAckAfterPolls = 1;

  // PMC command register at PMC base + 0xEC.
  uint32_t pmcCommand = 0;
  int64_t pmcBit31ClearsAfterReads = 0;  // reads that still see bit 31 set; < 0 never clears
  int64_t pmcBit15ClearsAfterReads = 1;  // reads after a write that still see bit 15; < 0 never
  uint32_t pmcFunctionDisable = 0;       // PMC base + 0x34

  // ACPI PM timer: 24-bit counter, advances by `step` on every read.
  uint32_t pmTimerStart = 0;
  uint32_t pmTimerStep = 16;
  uint8_t pmTimerHighByte = 0;  // bits 31:24 of every timer port read

  // Bus 0 functions the module touches.
  uint16_t igdVendorId = 0x8086;  // 0:2.0
  uint16_t igdReg50 = 0x0000;
  uint16_t dev3VendorId = 0x8086;   // 0:3.0
  uint16_t dev11VendorId = 0x8086;  // 0:11.0
  uint32_t hostBridge10C = 0x00040000;
  SerialIoController serialIo[SerialIoControllers];
  RootPort rootPorts[4];

  // Processor and legacy state.
  uint64_t msr610 = 0;
  bool interruptsEnabled = true;
  std::map<uint8_t, uint8_t> cmosBank2;  // index -> value (default 0)

  // Foundation.
  std::optional<PlatformConfigFields> platformConfig = PlatformConfigFields{};
  std::vector<SmramReservation> smram;  // reservation HOBs, in list order
  HobListShape hobShape;
  std::optional<std::vector<uint8_t>> productVariable = std::vector<uint8_t>{0x00, 0x00};
  Faults faults;
  uint32_t fileHandle = 0;
};

constexpr uint64_t SidebandKey(uint32_t port, uint32_t reg) {
  return (static_cast<uint64_t>(port) << 32) | reg;
}

}  // namespace sim
