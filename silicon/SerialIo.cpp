// Serial-IO controllers 0:24.1 to 0:24.7, brought up under power-unit
// profile 8: function-disable bit cleared in the PMC, two memory ranges,
// memory decoding and bus mastering, and one register in the first range.
#include "base/Attributes.h"
#include "platform/HwAccess.h"
#include "platform/PciAddress.h"
#include "platform/PciRegisters.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

// One row per controller: where it sits and its two memory ranges. For
// function f the first range is 0xFE900000 + f * 64 KiB and the second lies
// 32 KiB into it.
struct SerialIoRow {
  uint32_t Bus;
  uint32_t Device;
  uint32_t Function;
  uint32_t Bar0;
  uint32_t Bar1;
};

constexpr SerialIoRow SerialIoTable[] = {
    {0, SerialIoDevice, 1, 0xFE910000, 0xFE918000}, {0, SerialIoDevice, 2, 0xFE920000, 0xFE928000},
    {0, SerialIoDevice, 3, 0xFE930000, 0xFE938000}, {0, SerialIoDevice, 4, 0xFE940000, 0xFE948000},
    {0, SerialIoDevice, 5, 0xFE950000, 0xFE958000}, {0, SerialIoDevice, 6, 0xFE960000, 0xFE968000},
    {0, SerialIoDevice, 7, 0xFE970000, 0xFE978000},
};
constexpr uint32_t SerialIoRows = sizeof(SerialIoTable) / sizeof(SerialIoTable[0]);

constexpr bool RowsFollowTheLayout() {
  for (uint32_t r = 0; r < SerialIoRows; ++r) {
    const SerialIoRow &row = SerialIoTable[r];
    if (row.Bus != 0 || row.Device != SerialIoDevice || row.Function != r + 1 ||
        row.Bar0 != 0xFE900000u + row.Function * 0x10000u || row.Bar1 != row.Bar0 + 0x8000u) {
      return false;
    }
  }
  return true;
}
static_assert(SerialIoRows == 7 && RowsFollowTheLayout(), "functions 1 to 7 of device 24");

constexpr uint8_t SerialIoProfile = 8;
constexpr uint32_t FunctionDisableOffset = 0x34;
constexpr uint32_t FirstFunctionDisableBit = 25;
constexpr uint32_t BarMask = 0xFFFFF000;
constexpr uint32_t MemoryAndBusMaster = PciCommandMemorySpace | PciCommandBusMaster;
static_assert(MemoryAndBusMaster == 0x00000006, "memory decoding and bus mastering");
constexpr uint32_t ControllerRegister = 0x804;
constexpr uint32_t ControllerRegisterValue = 0x00000003;

}  // namespace

SIP_HELPER void EnableSerialIoController(uint32_t row) {
  if (row >= SerialIoRows) {
    return;
  }

  const uint32_t functionDisable = ReadPmcBase() + FunctionDisableOffset;
  const uint32_t mask = 1u << (FirstFunctionDisableBit + row);
  if ((MmioRead32(functionDisable) & mask) != 0) {
    MmioWrite32(functionDisable, MmioRead32(functionDisable) & ~mask);
  }

  const SerialIoRow &io = SerialIoTable[row];
  const uint32_t config = PciAddress(io.Bus, io.Device, io.Function, 0);
  if (MmioRead32(config + PciIdWord) == PciAbsentIdWord) {
    return;
  }
  if ((MmioRead8(config + PciCommand) & PciCommandMemorySpace) != 0) {
    return;
  }
  MmioWrite32(config + PciBar0, io.Bar0 & BarMask);
  MmioWrite32(config + PciBar1, io.Bar1 & BarMask);
  MmioWrite32(config + PciCommand, MemoryAndBusMaster);
  MmioWrite32(io.Bar0 + ControllerRegister, ControllerRegisterValue);
}

SIP_STEP void EnableSerialIoControllers(const PlatformConfig *config) {
  if (PunitProfile(config) != SerialIoProfile) {
    return;
  }
  for (uint32_t row = 0; row < SerialIoRows; ++row) {
    EnableSerialIoController(row);
  }
}

}  // namespace sip
