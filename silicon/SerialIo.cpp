// Serial-IO controllers 0:24.1 to 0:24.7, brought up under power-unit
// profile 8: function-disable bit cleared in the PMC, two memory ranges,
// memory decoding and bus mastering, and one register in the first range.
#include "HwAccess.h"
#include "ModuleConfig.h"
#include "PciAddress.h"
#include "Steps.h"

namespace sip {

namespace {

// Controller n (0..6) is function n + 1 of device 24; its two ranges follow
// the function number the way the hardware lays them out: 64 KiB apart, the
// second 32 KiB into the first's slot.
constexpr uint32_t SerialIoDevice = 0x18;
constexpr uint32_t SerialIoRows = 7;
constexpr uint32_t SerialIoFunction(uint32_t row) {
  return row + 1;
}
constexpr uint32_t SerialIoBar0(uint32_t row) {
  return 0xFE900000u + SerialIoFunction(row) * 0x10000u;
}
constexpr uint32_t SerialIoBar1(uint32_t row) {
  return SerialIoBar0(row) + 0x8000u;
}
static_assert(SerialIoBar0(0) == 0xFE910000u && SerialIoBar1(0) == 0xFE918000u,
              "first controller's ranges");
static_assert(SerialIoBar0(6) == 0xFE970000u && SerialIoBar1(6) == 0xFE978000u,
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

  const uint32_t functionDisable = ReadPmcBase() + FunctionDisableOffset;
  const uint32_t mask = 1u << (FirstFunctionDisableBit + row);
  if ((MmioRead32(functionDisable) & mask) != 0) {
    MmioWrite32(functionDisable, MmioRead32(functionDisable) & ~mask);
  }

  const uint32_t config = PciAddress(0, SerialIoDevice, SerialIoFunction(row), 0);
  if (MmioRead32(config + 0x00) == AbsentIdWord) {
    return;
  }
  if ((MmioRead8(config + 0x04) & MemorySpaceEnable) != 0) {
    return;
  }
  MmioWrite32(config + 0x10, SerialIoBar0(row) & BarMask);
  MmioWrite32(config + 0x14, SerialIoBar1(row) & BarMask);
  MmioWrite32(config + 0x04, MemoryAndBusMaster);
  MmioWrite32(SerialIoBar0(row) + ControllerRegister, ControllerRegisterValue);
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
