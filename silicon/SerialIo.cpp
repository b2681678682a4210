// Serial-IO controllers 0:24.1 to 0:24.7, brought up under power-unit
// profile 8: function-disable bit cleared in the PMC, two memory ranges,
// memory decoding and bus mastering, and one register in the first range.
#include "HwAccess.h"
#include "ModuleConfig.h"
#include "PciAddress.h"
#include "Steps.h"

namespace sip {

namespace {

struct SerialIoRow {
  uint32_t Bus;
  uint32_t Device;
  uint32_t Function;
  uint32_t Bar0;
  uint32_t Bar1;
};

constexpr uint32_t SerialIoDevice = 0x18;

constexpr SerialIoRow SerialIoRowFor(uint32_t function) {
  return {0, SerialIoDevice, function, 0xFE900000u + function * 0x10000u,
          0xFE900000u + function * 0x10000u + 0x8000u};
}

constexpr SerialIoRow SerialIoTable[] = {
    SerialIoRowFor(1), SerialIoRowFor(2), SerialIoRowFor(3), SerialIoRowFor(4),
    SerialIoRowFor(5), SerialIoRowFor(6), SerialIoRowFor(7),
};

constexpr uint32_t SerialIoRows = sizeof(SerialIoTable) / sizeof(SerialIoTable[0]);
static_assert(SerialIoRows == 7, "seven controllers");
static_assert(SerialIoTable[0].Bar0 == 0xFE910000u && SerialIoTable[0].Bar1 == 0xFE918000u,
              "first controller's ranges");
static_assert(SerialIoTable[6].Bar0 == 0xFE970000u && SerialIoTable[6].Bar1 == 0xFE978000u,
              "last controller's ranges");

constexpr uint8_t SerialIoProfile = 8;
constexpr uint32_t FunctionDisableOffset = 0x34;
constexpr uint32_t FirstFunctionDisableBit = 25;
constexpr uint32_t AbsentIdWord = 0xFFFFFFFF;
constexpr uint8_t MemorySpaceEnable = 0x02;
constexpr uint32_t BarMask = 0xFFFFF000;
constexpr uint32_t MemoryAndBusMaster = 0x00000006;
constexpr uint32_t ControllerRegister = 0x804;
constexpr uint32_t ControllerRegisterValue = 0x00000003;

}  // namespace

SIP_STEP void EnableSerialIoController(uint32_t row) {
  if (row >= SerialIoRows) {
    return;
  }
  const SerialIoRow &io = SerialIoTable[row];

  const uint32_t functionDisable = ReadPmcBase() + FunctionDisableOffset;
  const uint32_t mask = 1u << (FirstFunctionDisableBit + row);
  if ((MmioRead32(functionDisable) & mask) != 0) {
    MmioWrite32(functionDisable, MmioRead32(functionDisable) & ~mask);
  }

  const uint32_t config = PciAddress(io.Bus, io.Device, io.Function, 0);
  if (MmioRead32(config + 0x00) == AbsentIdWord) {
    return;
  }
  if ((MmioRead8(config + 0x04) & MemorySpaceEnable) != 0) {
    return;
  }
  MmioWrite32(config + 0x10, io.Bar0 & BarMask);
  MmioWrite32(config + 0x14, io.Bar1 & BarMask);
  MmioWrite32(config + 0x04, MemoryAndBusMaster);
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
